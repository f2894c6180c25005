#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "descriptor.h"
#include "platform/files/disk_file_write.h"
#include "stale_leftovers.h"

namespace platform::files {
namespace {

namespace fs = std::filesystem;

// Where a write to the path lands: a symbolic link (into a dotfiles folder,
// say) is followed to the file it names, so the link stays a link.
fs::path link_target(fs::path path) {
    constexpr int kMaxLinks = 40;
    for (int links = 0; links < kMaxLinks; ++links) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(path, error))) return path;
        fs::path target = fs::read_symlink(path, error);
        if (error) return path;
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return path;
}

WriteFileError open_failure(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
        case ETXTBSY:
            return WriteFileError::AccessDenied;
        case EISDIR:
        case ENXIO:  // a named pipe without a reader, a socket, a device without its driver
            return WriteFileError::NotAFile;
        default:
            return WriteFileError::Failed;
    }
}

bool write_all(int fd, std::string_view bytes, off_t offset) {
    while (!bytes.empty()) {
        const ssize_t put = ::pwrite(fd, bytes.data(), bytes.size(), offset);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(put));
        offset += put;
    }
    return true;
}

std::expected<void, WriteFileError> done_if(bool ok) {
    if (ok) return {};
    return std::unexpected(WriteFileError::Failed);
}

// No file yet: a half-written one reads as no list, which is what there was.
std::expected<void, WriteFileError> create(const fs::path& target, std::string_view bytes, FileReaders readers) {
    std::error_code ignored;
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ignored);
    const mode_t mode = readers == FileReaders::OwnerOnly ? 0600 : 0666;
    Descriptor file(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (file.get() < 0) return std::unexpected(open_failure(errno));
    if (write_all(file.get(), bytes, 0) && ::fsync(file.get()) == 0) return {};
    ::unlink(target.c_str());
    return std::unexpected(WriteFileError::Failed);
}

// Emptied and rewritten through the file's own descriptor: owner,
// permissions and other names stay. The new bytes go over the old ones
// before the rest is cut off, so a write that fails at once (a full disk)
// leaves the old bytes in place.
std::expected<void, WriteFileError> rewrite_in_place(int fd, std::string_view bytes) {
    return done_if(write_all(fd, bytes, 0) && ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 &&
                   ::fsync(fd) == 0);
}

struct Beside {
    std::string name;
    Descriptor file;
};

// A new file of a name no one else holds beside the target, created
// exclusively (never through a link, never a pipe), with the target's owner
// and permissions while it is still empty, so the bytes written into it are
// never readable by more people than before. None when that can't be made.
// It stays locked while its descriptor is open, so another writer's
// clean-up leaves it alone however long this one is held up.
std::optional<Beside> make_beside(const fs::path& target, const struct stat& old, mode_t mode) {
    std::string name = beside_template(target);
    Descriptor file(::mkostemp(name.data(), O_CLOEXEC));  // mode 0600
    if (file.get() < 0) return std::nullopt;
    // Where the file system has no locks, the minute a file must stay
    // untouched before it is removed still covers any write but a held one.
    (void)::flock(file.get(), LOCK_EX | LOCK_NB);
    struct stat made {};
    const bool owned_alike = ::fstat(file.get(), &made) == 0 &&
                             ((made.st_uid == old.st_uid && made.st_gid == old.st_gid) ||
                              ::fchown(file.get(), old.st_uid, old.st_gid) == 0);
    // A mode already right is not set again: one call fewer that can fail
    // and leave the new file to be removed.
    if (owned_alike && ((made.st_mode & 07777) == mode || ::fchmod(file.get(), mode) == 0))
        return Beside{.name = std::move(name), .file = std::move(file)};
    ::unlink(name.c_str());
    return std::nullopt;
}

// The permissions the written file is to have, from those it had.
mode_t mode_for(const struct stat& old, FileReaders readers) {
    const mode_t mode = old.st_mode & 07777;
    return readers == FileReaders::OwnerOnly ? (mode & 0700) : mode;
}

}  // namespace

std::expected<void, WriteFileError> write_disk_file(const fs::path& path, std::string_view bytes,
                                                    FileReaders readers) {
    const fs::path target = link_target(path);
    // What an earlier writer killed before its rename left beside the file.
    remove_stale_leftovers(target);
    // Opening for writing is what tells whether the person may write the
    // file; O_NONBLOCK keeps a named pipe from waiting for a reader.
    Descriptor file(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) {
        if (errno == ENOENT) return create(target, bytes, readers);
        return std::unexpected(open_failure(errno));
    }
    struct stat old {};
    if (::fstat(file.get(), &old) != 0) return std::unexpected(WriteFileError::Failed);
    if (!S_ISREG(old.st_mode)) return std::unexpected(WriteFileError::NotAFile);
    const mode_t mode = mode_for(old, readers);
    // Rewritten in place, the file is closed to others before the bytes go in.
    const auto in_place = [&]() -> std::expected<void, WriteFileError> {
        if ((old.st_mode & 07777) != mode && ::fchmod(file.get(), mode) != 0)
            return std::unexpected(WriteFileError::AccessDenied);
        return rewrite_in_place(file.get(), bytes);
    };
    // Renaming over a file with other names would leave them the old bytes.
    if (old.st_nlink > 1) return in_place();
    // Where nothing can be made beside it (a folder the person can't
    // write), the file is still the person's to rewrite.
    const auto beside = make_beside(target, old, mode);
    if (!beside) return in_place();
    const bool ok = write_all(beside->file.get(), bytes, 0) && ::fsync(beside->file.get()) == 0 &&
                    ::rename(beside->name.c_str(), target.c_str()) == 0;
    if (!ok) ::unlink(beside->name.c_str());
    return done_if(ok);
}

}  // namespace platform::files
