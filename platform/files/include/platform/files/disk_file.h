#pragma once
// Reading a small file whole, as the window reads its settings on Windows:
// CreateFileW, which never waits for a writer, GetFileType, which must say
// FILE_TYPE_DISK, then ReadFile to the end. Named pipes, devices and folders
// are refused instead of read.
#include <expected>
#include <filesystem>
#include <string>

namespace platform::files {

enum class ReadFileError {
    NotFound,    // no file at the path, or a folder on the way is missing
    NotAFile,    // a folder, a named pipe, a device: nothing to read as a file
    Unreadable,  // there is a file, but it can't be opened or read
};

std::string to_string(ReadFileError error);

// The file's bytes. A symbolic link is followed to its target.
[[nodiscard]] std::expected<std::string, ReadFileError> read_disk_file(const std::filesystem::path& path);

}  // namespace platform::files
