// Writing a file whole: what stands at the path and what the write leaves
// there. What an ordinary user's permissions change is tested with the
// settings file, as the user "nobody".
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

#include "platform/files/disk_file_write.h"
#include "platform/files/testing/scratch_folder.h"

namespace platform::files {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The folder's names in order, each followed by a space.
std::string names_in(const fs::path& dir) {
    std::set<std::string> sorted;
    for (const auto& entry : fs::directory_iterator(dir)) sorted.insert(entry.path().filename().string());
    std::string names;
    for (const auto& name : sorted) names += name + " ";
    return names;
}

TEST(WriteDiskFile, WhatStandsAtThePathIsWrittenOrRefused) {
    const struct {
        const char* what;
        void (*make)(const ScratchFolder& folder);
        const char* path;
        std::expected<void, WriteFileError> result;
        // Where the bytes must be afterwards, and what else stays in the folder.
        std::vector<const char*> written;
        const char* names;
    } cases[] = {
        {"nothing, in a folder not made yet", [](const ScratchFolder&) {}, "new/file", {}, {"new/file"}, "new "},
        {"a file", [](const ScratchFolder& f) { std::ofstream(f / "file") << "old bytes, longer"; }, "file", {},
         {"file"}, "file "},
        {"a link to a file",
         [](const ScratchFolder& f) {
             std::ofstream(f / "file") << "old";
             fs::create_symlink("file", f / "link");
         },
         "link", {}, {"file"}, "file link "},
        {"a file with a second name",
         [](const ScratchFolder& f) {
             std::ofstream(f / "file") << "old";
             fs::create_hard_link(f / "file", f / "second");
         },
         "file", {}, {"file", "second"}, "file second "},
        {"a folder", [](const ScratchFolder& f) { fs::create_directories(f / "folder"); }, "folder",
         std::unexpected(WriteFileError::NotAFile), {}, "folder "},
        {"a named pipe without a reader",
         [](const ScratchFolder& f) { ASSERT_EQ(::mkfifo((f / "pipe").c_str(), 0600), 0); }, "pipe",
         std::unexpected(WriteFileError::NotAFile), {}, "pipe "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder folder;
        c.make(folder);
        auto write = std::async(std::launch::async, [&] { return write_disk_file(folder / c.path, "new"); });
        if (write.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            const int reader = ::open((folder / c.path).c_str(), O_RDONLY | O_NONBLOCK);
            ADD_FAILURE() << "still writing after 10 s";
            write.wait();
            if (reader >= 0) ::close(reader);
        }
        EXPECT_EQ(write.get(), c.result);
        for (const char* name : c.written) EXPECT_EQ(read_all(folder / name), "new") << name;
        EXPECT_EQ(names_in(folder.dir()), c.names);
    }
}

enum class Made { File, LockedFile, Link, Pipe, Folder };

// Sets the time of the entry itself (a link's own, not its target's).
void make_old(const fs::path& path) {
    const auto old = std::chrono::system_clock::now() - std::chrono::minutes(2);
    const timespec when{std::chrono::system_clock::to_time_t(old), 0};
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A writer killed before its rename leaves its file beside the target: the
// next write removes that file once no one has touched it for a minute, and
// only that. Every name here but the fresh one is two minutes old.
TEST(WriteDiskFile, RemovesOnlyTheFilesADeadWriterLeft) {
    const std::string own = ".client.json.lumaspire-write-";
    const struct {
        std::string name;
        Made made;
        bool removed;
    } cases[] = {
        {own + "aB3xYz", Made::File, true},
        {own + "Q1w2E3", Made::File, true},
        // A writer at work, and one held up longer than a minute (it holds
        // its lock).
        {own + "fresh1", Made::File, false},
        {own + "held01", Made::LockedFile, false},
        // Only plain files: a link (old, to an old file), a pipe, a folder.
        {own + "link01", Made::Link, false},
        {own + "pipe01", Made::Pipe, false},
        {own + "fold01", Made::Folder, false},
        // Names a person may give their own copies, and what an earlier
        // version of the writer left (it can't be told from a person's).
        {"client.json.backup.tmp", Made::File, false},
        {"client.json.before.tmp", Made::File, false},
        {"client.json.saved1.tmp", Made::File, false},
        {"client.json.Backup.tmp", Made::File, false},
        {"client.json.2024v1.tmp", Made::File, false},
        {"client.json.aB3xYz.tmp", Made::File, false},
        // Near the writer's names, but not its own.
        {own + "aB3xY", Made::File, false},
        {own + "aB3xYz.keep", Made::File, false},
        {own + "aB3-yz", Made::File, false},
        {"client.json.lumaspire-write-aB3xYz", Made::File, false},
        {".other.json.lumaspire-write-aB3xYz", Made::File, false},
    };
    ScratchFolder folder;
    std::ofstream(folder / "client.json") << "old";
    std::ofstream(folder / "notes.txt") << "mine";
    make_old(folder / "notes.txt");
    std::vector<int> locks;
    std::set<std::string> kept = {"client.json", "notes.txt"};
    for (const auto& c : cases) {
        const fs::path path = folder.dir() / c.name;
        switch (c.made) {
            case Made::File:
            case Made::LockedFile:
                std::ofstream(path) << "left";
                break;
            case Made::Link:
                fs::create_symlink("notes.txt", path);
                break;
            case Made::Pipe:
                ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
                break;
            case Made::Folder:
                fs::create_directories(path);
                break;
        }
        if (c.made == Made::LockedFile) {
            locks.push_back(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_EQ(::flock(locks.back(), LOCK_EX | LOCK_NB), 0);
        }
        if (!c.name.ends_with("fresh1")) make_old(path);
        if (!c.removed) kept.insert(c.name);
    }
    EXPECT_TRUE(write_disk_file(folder / "client.json", "new"));
    for (const int fd : locks) ::close(fd);
    EXPECT_EQ(read_all(folder / "client.json"), "new");
    EXPECT_EQ(read_all(folder / "notes.txt"), "mine");
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(fs::symlink_status(folder.dir() / c.name)), !c.removed)
            << c.name << (c.removed ? " was kept" : " was removed");
    // And nothing else was left or removed.
    std::string kept_names;
    for (const auto& name : kept) kept_names += name + " ";
    EXPECT_EQ(names_in(folder.dir()), kept_names);
}

// A child process, killed and reaped with its owner.
struct Child {
    pid_t pid = -1;
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { end(); }
    void end() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
    }
};

// Starts a process that writes `bytes` to `path` (an existing file) and is
// stopped at its first byte, as a writer held up in the middle of its work
// (a stopped job, a machine gone to sleep): any byte written to a file is
// past its size limit, and the signal that says so stops it. Answers once
// it is stopped; false when it did not stop within 10 s.
bool start_writer_stopped_at_its_first_byte(Child& child, const fs::path& path, std::string_view bytes) {
    child.pid = ::fork();
    if (child.pid == 0) {
        const rlimit none{0, RLIM_INFINITY};
        struct sigaction stop {};
        stop.sa_handler = [](int) { ::raise(SIGSTOP); };
        if (::setrlimit(RLIMIT_FSIZE, &none) == 0 && ::sigaction(SIGXFSZ, &stop, nullptr) == 0)
            (void)write_disk_file(path, bytes);
        ::_exit(0);
    }
    for (int tries = 0; child.pid > 0 && tries < 1000; ++tries) {
        int status = 0;
        const pid_t seen = ::waitpid(child.pid, &status, WUNTRACED | WNOHANG);
        if (seen == child.pid && WIFSTOPPED(status)) return true;
        if (seen != 0) {
            child.pid = -1;  // ended, or not ours to wait for
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A writer held up for longer than a minute keeps its file from a second
// writer; once it is killed, the next write removes what it left.
TEST(WriteDiskFile, AWriterHeldUpKeepsItsFileUntilItDies) {
    ScratchFolder folder;
    std::ofstream(folder / "client.json") << "old";
    Child held;
    ASSERT_TRUE(start_writer_stopped_at_its_first_byte(held, folder / "client.json", "held"))
        << "the first writer did not stop at its first byte";
    std::string beside;
    for (const auto& entry : fs::directory_iterator(folder.dir()))
        if (entry.path().filename() != "client.json") beside = entry.path().filename().string();
    ASSERT_TRUE(beside.starts_with(".client.json.lumaspire-write-")) << names_in(folder.dir());
    make_old(folder.dir() / beside);

    EXPECT_TRUE(write_disk_file(folder / "client.json", "second"));
    EXPECT_EQ(names_in(folder.dir()), beside + " client.json ") << "the held writer's file was removed";

    held.end();
    EXPECT_TRUE(write_disk_file(folder / "client.json", "third"));
    EXPECT_EQ(names_in(folder.dir()), "client.json ");
    EXPECT_EQ(read_all(folder / "client.json"), "third");
}

TEST(WriteDiskFile, TheNewFileKeepsTheOldOnesPermissions) {
    ScratchFolder folder;
    const auto old_umask = ::umask(022);
    std::ofstream(folder / "file") << "old";
    const auto perms = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(folder / "file", perms);
    EXPECT_TRUE(write_disk_file(folder / "file", "new"));
    EXPECT_EQ(fs::status(folder / "file").permissions(), perms);
    // A file made anew gets what the process's mask leaves of 666.
    EXPECT_TRUE(write_disk_file(folder / "made", "new"));
    EXPECT_EQ(fs::status(folder / "made").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    ::umask(old_umask);
}

TEST(WriteDiskFile, OwnerOnlyLeavesNothingForOthersToRead) {
    ScratchFolder folder;
    const auto old_umask = ::umask(022);
    constexpr auto kOwner = fs::perms::owner_read | fs::perms::owner_write;
    EXPECT_TRUE(write_disk_file(folder / "made", "secret", FileReaders::OwnerOnly));
    EXPECT_EQ(fs::status(folder / "made").permissions(), kOwner);
    // One written over, beside it and renamed, or in place where it has other names.
    std::ofstream(folder / "open") << "old";
    fs::permissions(folder / "open", kOwner | fs::perms::group_read | fs::perms::others_read);
    EXPECT_TRUE(write_disk_file(folder / "open", "secret", FileReaders::OwnerOnly));
    EXPECT_EQ(fs::status(folder / "open").permissions(), kOwner);
    std::ofstream(folder / "linked") << "old";
    fs::permissions(folder / "linked", kOwner | fs::perms::group_read | fs::perms::others_read);
    fs::create_hard_link(folder / "linked", folder / "other name");
    EXPECT_TRUE(write_disk_file(folder / "linked", "secret", FileReaders::OwnerOnly));
    EXPECT_EQ(fs::status(folder / "linked").permissions(), kOwner);
    EXPECT_EQ(read_all(folder / "other name"), "secret");
    ::umask(old_umask);
}

}  // namespace
}  // namespace platform::files
