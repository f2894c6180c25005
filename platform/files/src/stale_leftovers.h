#pragma once
// The files a writer makes beside its target, and what a writer killed
// before its rename leaves of them.
#include <filesystem>
#include <string>

namespace platform::files {

// The mkostemp template of a writer's own file beside `target`: in the same
// folder, hidden, with a marker no one would choose for a file of their own:
// ".client.json.lumaspire-write-XXXXXX" beside "client.json".
std::string beside_template(const std::filesystem::path& target);

// Removes the writer's own files beside `target` (the name of
// beside_template with its six letters or digits filled in) that are plain
// files, untouched for over a minute and not locked: a writer holds a lock on
// its file until it is renamed or removed, so only a dead writer's file goes,
// whatever time it has. Links, folders, pipes and files of any other name
// (a person's "client.json.backup.tmp", say) are left alone; failures are
// ignored.
void remove_stale_leftovers(const std::filesystem::path& target);

}  // namespace platform::files
