#pragma once
// Child processes and scratch folders for tests.
#include <platform/process/child.h>

#include <filesystem>

namespace test_support {

// A fresh folder under the temporary directory, removed with its contents.
struct TempDir {
    std::filesystem::path path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

using platform::process::Child;
using platform::process::ChildOptions;
using platform::process::run_command;

}  // namespace test_support
