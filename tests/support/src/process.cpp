/*
 * A TempDir creates a fresh, uniquely named folder under the system temporary directory and
 * deletes it, contents included, on destruction.
 */
#include "test-support/process.h"

#include <stdlib.h>

#include <string>

namespace test_support {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumaspire-peer-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    if (made != nullptr) path = made;
}

TempDir::~TempDir() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

}  // namespace test_support
