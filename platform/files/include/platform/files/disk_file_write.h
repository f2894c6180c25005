#pragma once
// Writing a small file whole, as the window writes its settings on Windows,
// with the result of emptying and rewriting the file (its owner, permissions
// and other names stay; a file the person may not write is left alone) and
// without a half-written file if the program dies in the middle:
// CreateFileW(GENERIC_WRITE, OPEN_EXISTING) on the file; a new file of a
// name no one else holds beside it (GetTempFileNameW: created exclusively,
// never through a link, never a pipe), given the file's owner and
// permissions before anything is written in it, then WriteFile,
// FlushFileBuffers and MoveFileExW(MOVEFILE_REPLACE_EXISTING) over the file.
// Where nothing can be made beside the file (a folder the person can't
// write), or the file has other names (hard links), it is rewritten in place
// through its own handle instead. The file beside it has a hidden name of
// the writer's own (".client.json.lumaspire-write-XXXXXX") and is locked
// while written: one a writer killed before its rename left there is removed
// by a later write once no one has touched it for a minute; a person's files
// of any other name, and a live writer's file, are left alone.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform::files {

enum class WriteFileError {
    NotAFile,      // a folder, a named pipe, a device: nothing to write as a file
    AccessDenied,  // the file may not be written
    Failed,        // the write did not complete: the file is as it was (rewritten in
                   // place, it may be partly written)
};

std::string to_string(WriteFileError error);

// Who may read what the write leaves.
enum class FileReaders {
    // A new file as the process's defaults allow; a file written over keeps
    // its permissions.
    AsBefore,
    // The owner only, for what lets the person's programs act as the person:
    // a new file 0600, a file written over loses its group's and others'
    // permissions before the bytes go in.
    OwnerOnly,
};

// Replaces the file's bytes with `bytes`, or creates the file (and the
// folders above it) when there is none. A symbolic link at the path is
// followed: its target is written and the link stays.
[[nodiscard]] std::expected<void, WriteFileError> write_disk_file(const std::filesystem::path& path,
                                                                  std::string_view bytes,
                                                                  FileReaders readers = FileReaders::AsBefore);

}  // namespace platform::files
