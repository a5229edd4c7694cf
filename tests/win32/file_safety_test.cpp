// The stand-in's file calls that safe writes are made of: opening without
// waiting or following links, what is at a name, new files nobody can take
// first, replacing and moving without losing anything, locks, cutting and
// syncing.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

#include "q9test.h"

using namespace q9test;

namespace {

// The mode an ordinary new file gets, 0644 under a mask of 022. umask can only be read by setting
// it, so it is put back at once; for that moment the whole process runs without a mask.
mode_t NewFileMode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// The bytes without the closing NUL.
std::vector<uint8_t> Bytes(const char *text) { return std::vector<uint8_t>(text, text + std::strlen(text)); }

TEST(StandInFileSafety, OpensNeverWaitNorFollowALinkWhenToldAndSayWhatTheyOpened) {
    TempDir dir;
    const std::string file = dir.File("file"), fifo = dir.File("fifo"), link = dir.File("link");
    WriteFileBytes(file, Bytes("abc"));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    // `type` is compared only for a path that opens.
    struct Case {
        std::string path;
        DWORD access, attributes;
        bool opens;
        DWORD type;
    } cases[] = {
        {file, GENERIC_READ, 0, true, FILE_TYPE_DISK},
        {"/dev/null", GENERIC_WRITE, 0, true, FILE_TYPE_CHAR},
        {fifo, GENERIC_READ, 0, true, FILE_TYPE_PIPE},  // no writer: opens at once all the same
        {fifo, GENERIC_WRITE, 0, false, 0},             // no reader: refused at once
        {link, GENERIC_READ, 0, true, FILE_TYPE_DISK},
        {link, GENERIC_READ, FILE_FLAG_OPEN_REPARSE_POINT, false, 0},
        {dir.path(), GENERIC_READ, 0, false, 0},
    };
    for (const Case &c : cases) {
        HANDLE handle = CreateFileA(c.path.c_str(), c.access, 0, nullptr, OPEN_EXISTING, c.attributes, 0);
        EXPECT_EQ(handle != INVALID_HANDLE_VALUE, c.opens) << c.path << " " << c.attributes;
        // A refusal that was not expected has already failed the comparison above.
        if (handle == INVALID_HANDLE_VALUE) continue;
        EXPECT_EQ(GetFileType(handle), c.type) << c.path;
        CloseHandle(handle);
    }
    // A file in memory passes for a disk file, so code that asks for the type treats both alike.
    HANDLE memory = q9win_CreateMemoryFile("x", 1);
    EXPECT_EQ(GetFileType(memory), DWORD(FILE_TYPE_DISK));
    CloseHandle(memory);

    // Once open, a FIFO's reads wait for their data again.
    HANDLE reader = CreateFileA(fifo.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, 0);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    // Set once the writer's open has returned. Reading a FIFO that has no writer gives end of file
    // at once, so the read below must not start before this.
    std::atomic<bool> writerOpen{false};
    std::thread writer([&] {
        int descriptor = open(fifo.c_str(), O_WRONLY);
        writerOpen = true;
        // Gives the main thread time to start its read while the FIFO is still empty, so that it
        // really has to wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(write(descriptor, "xyz", 3), 3);
        close(descriptor);
    });
    while (!writerOpen) std::this_thread::yield();
    char got[3] = {};
    DWORD count = 0;
    EXPECT_TRUE(ReadFile(reader, got, 3, &count, nullptr));
    writer.join();
    // Built from `count`, so a short read fails the comparison.
    EXPECT_EQ(std::string(got, count), "xyz");
    CloseHandle(reader);

    // The attributes are those of the name itself: `link` is a reparse point even though a regular
    // file lies behind it.
    const struct {
        std::string path;
        DWORD attributes;
    } names[] = {{file, FILE_ATTRIBUTE_NORMAL},        {dir.path(), FILE_ATTRIBUTE_DIRECTORY},
                 {link, FILE_ATTRIBUTE_REPARSE_POINT}, {fifo, FILE_ATTRIBUTE_DEVICE},
                 {"/dev/null", FILE_ATTRIBUTE_DEVICE}, {dir.File("missing"), INVALID_FILE_ATTRIBUTES}};
    for (const auto &n : names) EXPECT_EQ(GetFileAttributesA(n.path.c_str()), n.attributes) << n.path;
}

TEST(StandInFileSafety, TemporaryFilesAreNewEmptyAndNeverTheSameName) {
    TempDir dir;
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        char name[MAX_PATH];
        ASSERT_NE(GetTempFileNameA(dir.path().c_str(), ".out.", 0, name), 0u);
        std::string path = name;
        EXPECT_EQ(path.rfind(dir.path() + "/.out.", 0), 0u) << path;
        // The 6 is the length of "/.out."; the other 16 characters are what the call adds.
        EXPECT_EQ(path.size(), dir.path().size() + 6 + 12 + 4) << path;
        struct stat info = LinkStat(path);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_size, 0);
        // The permissions of any new file under the umask, and not the 0600 that mkstemp would
        // give. The mask 07777 drops the file type bits.
        EXPECT_EQ(info.st_mode & 07777, NewFileMode());
        names.insert(path);
    }
    // The set drops repeated names, so 20 means all differ; the listing then shows that 20 files
    // exist and nothing beside them.
    EXPECT_EQ(names.size(), 20u);
    EXPECT_EQ(ListNames(dir.path()).size(), 20u);

    char name[MAX_PATH];
    EXPECT_EQ(GetTempFileNameA(dir.File("missing").c_str(), "x", 0, name), 0u);
    // On Windows a number other than 0 only forms a name and creates no file, which would not
    // reserve it.
    EXPECT_EQ(GetTempFileNameA(dir.path().c_str(), "x", 7, name), 0u);  // only made names
    q9win_FailNth(Q9WIN_FAULT_OPEN, 1);
    EXPECT_EQ(GetTempFileNameA(dir.path().c_str(), "x", 0, name), 0u);
    EXPECT_TRUE(q9win_FaultFired());
    // None of the refused calls left a file behind.
    EXPECT_EQ(ListNames(dir.path()).size(), 20u);
}

TEST(StandInFileSafety, ReplacingKeepsOwnerAndModeLeavesOtherLinksAndTakesOnlyRegularFiles) {
    TempDir dir;
    const std::string old = dir.File("old"), other = dir.File("other-name"), fresh = dir.File("fresh");
    WriteFileBytes(old, Bytes("old contents"));
    // A second name for the same file shows how the replacing is done: it keeps the old contents
    // only if a new file takes over the name, and would change if the old one were written into.
    ASSERT_EQ(link(old.c_str(), other.c_str()), 0);
    // Bits that no umask gives a new file, the set-user-ID bit among them, so keeping them cannot
    // happen by chance.
    ASSERT_EQ(chmod(old.c_str(), 04751), 0);
    const bool root = geteuid() == 0;
    // Only root may give a file to another owner.
    if (root) {
        ASSERT_EQ(chown(old.c_str(), 1234, 2345), 0);
    }
    // Taken after chown, which can clear the set-user-ID bit.
    const struct stat before = LinkStat(old);
    WriteFileBytes(fresh, Bytes("new"));
    ASSERT_TRUE(ReplaceFileA(old.c_str(), fresh.c_str(), nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(ReadFileBytes(old), Bytes("new"));
    EXPECT_EQ(ReadFileBytes(other), Bytes("old contents"));
    const struct stat after = LinkStat(old);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    // The new file was moved into place, so its first name is gone.
    EXPECT_NE(access(fresh.c_str(), F_OK), 0);

    // Never a link, a folder, a FIFO or nothing: each stays as it was.
    const std::string link = dir.File("link"), folder = dir.File("folder"), fifo = dir.File("fifo");
    ASSERT_EQ(symlink(other.c_str(), link.c_str()), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string &target : {link, folder, fifo, dir.File("missing")}) {
        // Written afresh for each target, so every round starts from the same contents.
        WriteFileBytes(fresh, Bytes("new"));
        struct stat was = {};
        bool existed = lstat(target.c_str(), &was) == 0;
        EXPECT_FALSE(ReplaceFileA(target.c_str(), fresh.c_str(), nullptr, 0, nullptr, nullptr)) << target;
        struct stat now = {};
        EXPECT_EQ(lstat(target.c_str(), &now) == 0, existed) << target;
        if (existed) {
            // The same inode means that the target was not swapped for a copy.
            EXPECT_EQ(now.st_ino, was.st_ino) << target;
        }
        EXPECT_EQ(ReadFileBytes(fresh), Bytes("new")) << target;
    }
    // `link` points at this file, so a replacement that followed the link would show here.
    EXPECT_EQ(ReadFileBytes(other), Bytes("old contents"));

    // A user who could write the file but not keep its owner leaves it alone.
    if (!root) GTEST_SKIP() << "acting as another user needs root";
    const std::string shared = dir.File("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);  // past the umask
    // mkdtemp makes the folder for its owner alone, and the other user has to pass through it.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string theirs = shared + "/theirs", mine = shared + "/mine";
    WriteFileBytes(theirs, Bytes("theirs"));
    // Anyone may write the file, so a refusal can only come from the owner that would be lost.
    ASSERT_EQ(chmod(theirs.c_str(), 0666), 0);
    // Done in a child because a process that has given up root cannot take it back.
    pid_t child = fork();
    if (child == 0) {
        // The group goes first; after setuid the process may no longer change it.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        int descriptor = open(mine.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (descriptor < 0 || write(descriptor, "mine", 4) != 4) _exit(3);
        close(descriptor);
        bool replaced = ReplaceFileA(theirs.c_str(), mine.c_str(), nullptr, 0, nullptr, nullptr);
        // Exit status 0 means refused with EPERM, 1 any other outcome, 2 that the user could not
        // be changed and 3 that its file could not be made. _exit leaves the parent's folder
        // alone, as no destructor runs.
        _exit(!replaced && errno == EPERM ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadFileBytes(theirs), Bytes("theirs"));
    EXPECT_EQ(LinkStat(theirs).st_uid, 0u);
}

TEST(StandInFileSafety, AMoveWithoutReplacingRefusesANameThatIsTaken) {
    TempDir dir;
    const std::string from = dir.File("from"), taken = dir.File("taken"), dangling = dir.File("dangling");
    WriteFileBytes(taken, Bytes("taken"));
    // Following this link finds nothing, so a test for existence by stat would call the name free.
    ASSERT_EQ(symlink(dir.File("nowhere").c_str(), dangling.c_str()), 0);
    for (const std::string &to : {taken, dangling}) {
        WriteFileBytes(from, Bytes("moved"));
        // Cleared so that EEXIST must come from this call.
        errno = 0;
        EXPECT_FALSE(MoveFileExA(from.c_str(), to.c_str(), 0)) << to;
        EXPECT_EQ(errno, EEXIST) << to;
        EXPECT_EQ(ReadFileBytes(from), Bytes("moved"));
    }
    EXPECT_EQ(ReadFileBytes(taken), Bytes("taken"));
    EXPECT_NE(access(dir.File("nowhere").c_str(), F_OK), 0) << "a move went through the dangling link";
    // `from` is still there from the last refused round.
    EXPECT_TRUE(MoveFileExA(from.c_str(), dir.File("free").c_str(), 0));
    EXPECT_EQ(ReadFileBytes(dir.File("free")), Bytes("moved"));
    EXPECT_TRUE(MoveFileExA(dir.File("free").c_str(), taken.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(ReadFileBytes(taken), Bytes("moved"));
}

TEST(StandInFileSafety, LocksExcludeOtherHandlesUntilUnlockedOrClosed) {
    TempDir dir;
    const std::string path = dir.File("locked");
    WriteFileBytes(path, Bytes("data"));
    // Each call gives a handle of its own, and the locks are told apart by handle, even within one
    // process.
    auto open = [&] {
        return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, 0);
    };
    HANDLE first = open(), second = open();
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    // All zero, so the range starts at byte 0; the two length halves of 0xFFFFFFFF stretch it over
    // the whole file.
    OVERLAPPED whole = {};
    // `now` returns at once when the lock is held. With `exclusive` the test would wait for itself
    // for ever.
    const DWORD exclusive = LOCKFILE_EXCLUSIVE_LOCK, now = LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY;
    ASSERT_TRUE(LockFileEx(first, exclusive, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, &whole));
    EXPECT_FALSE(LockFileEx(second, now, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, &whole));
    // Another process waits just the same.
    pid_t child = fork();
    if (child == 0) {
        HANDLE its = open();
        // Gets 0 when the lock is refused, the outcome wanted here.
        _exit(LockFileEx(its, now, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, &whole) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(UnlockFileEx(first, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, &whole));
    EXPECT_TRUE(LockFileEx(second, now, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, &whole));
    EXPECT_FALSE(LockFileEx(first, now, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, &whole));
    // Closed without unlocking: the close alone has to free the lock for `first`.
    CloseHandle(second);
    EXPECT_TRUE(LockFileEx(first, now, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, &whole));
    CloseHandle(first);
    HANDLE memory = q9win_CreateMemoryFile("m", 1);
    EXPECT_TRUE(LockFileEx(memory, exclusive, 0, 1, 0, &whole));
    CloseHandle(memory);
}

TEST(StandInFileSafety, EndOfFileCutsAtThePositionAndFlushesReportFailure) {
    TempDir dir;
    const std::string path = dir.File("cut");
    WriteFileBytes(path, Bytes("0123456789"));
    HANDLE onDisk = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, 0);
    HANDLE inMemory = q9win_CreateMemoryFile("0123456789", 10);
    // The same steps for both, so a file in memory behaves as one on disk.
    for (HANDLE file : {onDisk, inMemory}) {
        ASSERT_EQ(SetFilePointer(file, 4, nullptr, FILE_BEGIN), 4u);
        EXPECT_TRUE(SetEndOfFile(file));
        EXPECT_EQ(GetFileSize(file, nullptr), 4u);
        EXPECT_TRUE(FlushFileBuffers(file));
        // Armed anew for each call, because a fault strikes only the operation it counts to.
        // Flushing and cutting both count as writes.
        q9win_FailNth(Q9WIN_FAULT_WRITE, 1);
        EXPECT_FALSE(FlushFileBuffers(file));
        q9win_FailNth(Q9WIN_FAULT_WRITE, 1);
        EXPECT_FALSE(SetEndOfFile(file));
        // Disarmed before closing, so nothing carries over to the next file.
        q9win_ResetFaults();
        CloseHandle(file);
    }
    EXPECT_EQ(ReadFileBytes(path), Bytes("0123"));
    // A device keeps nothing to flush.
    HANDLE device = CreateFileA("/dev/null", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, 0);
    EXPECT_TRUE(FlushFileBuffers(device));
    CloseHandle(device);

    const char *saved = std::getenv("TMPDIR");
    // Copied because setenv may make the pointer from getenv invalid.
    std::string previous = saved ? saved : "";
    char folder[MAX_PATH];
    setenv("TMPDIR", dir.path().c_str(), 1);
    // The returned length leaves out the closing NUL.
    EXPECT_EQ(std::string(folder, GetTempPathA(sizeof folder, folder)), dir.path() + "/");
    unsetenv("TMPDIR");
    EXPECT_EQ(std::string(folder, GetTempPathA(sizeof folder, folder)), "/tmp/");
    // A buffer too small gets the size needed, NUL included: 5 characters of "/tmp/" and 1 more.
    EXPECT_EQ(GetTempPathA(3, folder), 6u);
    // A variable that was not set before stays unset.
    if (saved) setenv("TMPDIR", previous.c_str(), 1);
}

}  // namespace
