/*
 * Gives each ReadFileError a readable text through one constant table, which to_string looks up
 * and copies into an owned string.
 */
#include "base/enum_names.h"
#include "platform/files/disk_file.h"

namespace platform::files {
namespace {

// Each row pairs a value with its name and its text; the two arguments after the rows belong to
// the table as a whole.
constexpr auto kReadFileErrors = base::enum_names<ReadFileError>(
    {
        {ReadFileError::NotFound, "NotFound", "the file does not exist"},
        {ReadFileError::NotAFile, "NotAFile", "not a file"},
        {ReadFileError::Unreadable, "Unreadable", "the file can't be read"},
    },
    "ReadFileError", "the file can't be read");

}  // namespace

std::string to_string(ReadFileError error) { return std::string(kReadFileErrors.text(error)); }

}  // namespace platform::files
