#pragma once
// Reading a small file whole, as the window reads its settings on Windows:
// CreateFileW, which never waits for a writer, GetFileType, which must say
// FILE_TYPE_DISK, GetFileSizeEx, then ReadFile to the end. Named pipes,
// devices and folders are refused instead of read, and so is a file larger
// than the caller will hold.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace platform::files {

enum class ReadFileError {
    NotFound,    // no file at the path, or a folder on the way is missing
    NotAFile,    // a folder, a named pipe, a device: nothing to read as a file
    Unreadable,  // there is a file, but it can't be opened or read
    TooLarge,    // the file holds more than the caller will read
};

std::string to_string(ReadFileError error);

// The file's bytes, at most `max_bytes` of them: a larger file is not read.
// A symbolic link is followed to its target.
[[nodiscard]] std::expected<std::string, ReadFileError> read_disk_file(const std::filesystem::path& path,
                                                                       size_t max_bytes);

}  // namespace platform::files
