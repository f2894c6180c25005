#pragma once
// Child processes and scratch folders for tests.
#include <process/child.h>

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

using process::Child;
using process::ChildOptions;
using process::run_command;

}  // namespace test_support
