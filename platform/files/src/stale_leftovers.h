#pragma once
// What a writer killed between making its file beside the target and the
// rename leaves behind.
#include <filesystem>

namespace platform::files {

// Removes the files made beside `target` (its name, a dot, six letters or
// digits and ".tmp") that no writer has touched for over a minute: a write
// takes milliseconds, so a file another writer is still using is fresh.
// Links, folders and files of any other name are left alone; failures are
// ignored.
void remove_stale_leftovers(const std::filesystem::path& target);

}  // namespace platform::files
