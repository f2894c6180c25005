/*
 * Holds one constant table for each error type, pairing every value with a name and a short text,
 * and to_string copies the table's text for an error into a std::string.
 */
#include "base/enum_names.h"
#include "platform/files/disk_file.h"
#include "platform/files/disk_file_write.h"

namespace platform::files {
namespace {

// Lists all four ReadFileError values, in the order they are declared.
constexpr auto kReadFileErrors = base::enum_names<ReadFileError>(
    {
        {ReadFileError::NotFound, "NotFound", "the file does not exist"},
        {ReadFileError::NotAFile, "NotAFile", "not a file"},
        {ReadFileError::Unreadable, "Unreadable", "the file can't be read"},
        {ReadFileError::TooLarge, "TooLarge", "the file is too large"},
    },
    "ReadFileError", "the file can't be read");

// Lists all three WriteFileError values, in the order they are declared.
constexpr auto kWriteFileErrors = base::enum_names<WriteFileError>(
    {
        {WriteFileError::NotAFile, "NotAFile", "not a file"},
        {WriteFileError::AccessDenied, "AccessDenied", "the file may not be written"},
        {WriteFileError::Failed, "Failed", "the file could not be written"},
    },
    "WriteFileError", "the file could not be written");

}  // namespace

std::string to_string(ReadFileError error) { return std::string(kReadFileErrors.text(error)); }
std::string to_string(WriteFileError error) { return std::string(kWriteFileErrors.text(error)); }

}  // namespace platform::files
