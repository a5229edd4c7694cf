// Writes through a path lose nothing: the complete new file or the old one
// untouched, nothing outside the path changed, every failure reported.
// Writes through a caller's handle go where the handle stands, in large
// pieces, all out before the call returns.  Readers take only regular files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "dispatch/read_dispatch.h"
#include "fileio/file_access.h"
#include "q9test.h"

using namespace q9test;

namespace {

constexpr uint32_t BMP_RGB = (FORMAT_BMP << 8) | DEPTH_RGB24;

// The bytes a write of image makes in a fresh file.
std::vector<uint8_t> FreshBytes(ImageHandle image, uint32_t fileType) {
    TempDir dir;
    std::string path = dir.File("fresh");
    EXPECT_EQ(q9_WriteImageFile(image, path.c_str(), fileType), 0u);
    return ReadFileBytes(path);
}

// A FIFO made at path and opened with flags: the descriptor, or -1 with the
// failure recorded.
int HeldFifo(const std::string &path, int flags) {
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
    int fd = open(path.c_str(), flags);
    EXPECT_GE(fd, 0) << path;
    return fd;
}

TEST(PathWrite, EveryKindOfTargetEndsWholeOrUntouched) {
    ImageHolder image(MakeImage(IMAGE_RGB, 61, 37, PhotoPixel));
    ASSERT_TRUE(image);
    const std::vector<uint8_t> want = FreshBytes(image.get(), BMP_RGB);
    const std::vector<uint8_t> old = PatternBytes(300000, 3);  // far longer than the image
    const bool root = geteuid() == 0;

    struct Case {
        const char *name;
        // Makes what is at the target (in dir); returns the target's path.
        std::function<std::string(const TempDir &)> plant;
        uint32_t result;
        // Checks the target and what else the case made, given the stat of the target before.
        std::function<void(const TempDir &, const std::string &, const struct stat &)> check;
    } cases[] = {
        {"nothing there", [](const TempDir &d) { return d.File("new.bmp"); }, 0,
         [&](const TempDir &, const std::string &target, const struct stat &) {
             EXPECT_EQ(ReadFileBytes(target), want);
             mode_t mask = umask(0);
             umask(mask);
             EXPECT_EQ(LinkStat(target).st_mode & 07777, 0666 & ~mask);
         }},
        {"a longer file of another owner with its own mode",
         [&](const TempDir &d) {
             std::string target = PlantFile(d, "old.bmp", old);
             EXPECT_EQ(chmod(target.c_str(), 0640), 0);
             if (root) {
                 EXPECT_EQ(chown(target.c_str(), 1234, 2345), 0);
             }
             return target;
         },
         0,
         [&](const TempDir &, const std::string &target, const struct stat &before) {
             EXPECT_EQ(ReadFileBytes(target), want) << "the old file's tail was left behind";
             struct stat after = LinkStat(target);
             EXPECT_EQ(after.st_mode, before.st_mode);
             EXPECT_EQ(after.st_uid, before.st_uid);
             EXPECT_EQ(after.st_gid, before.st_gid);
         }},
        {"a file with another name",
         [&](const TempDir &d) { return PlantLink(d, "linked.bmp", "other-name", old, false); }, 0,
         [&](const TempDir &d, const std::string &target, const struct stat &) {
             EXPECT_EQ(ReadFileBytes(target), want);
             EXPECT_EQ(ReadFileBytes(d.File("other-name")), old) << "another name of the old file changed";
         }},
        {"a symbolic link", [&](const TempDir &d) { return PlantLink(d, "link.bmp", "pointed-at", old, true); },
         Q9_ERROR_OPEN,
         [&](const TempDir &d, const std::string &target, const struct stat &before) {
             EXPECT_EQ(LinkStat(target).st_ino, before.st_ino);
             EXPECT_EQ(ReadFileBytes(d.File("pointed-at")), old);
         }},
        {"a folder",
         [](const TempDir &d) {
             EXPECT_EQ(mkdir(d.File("folder").c_str(), 0700), 0);
             return d.File("folder");
         },
         Q9_ERROR_OPEN,
         [](const TempDir &, const std::string &target, const struct stat &) {
             EXPECT_TRUE(ListNames(target).empty());
         }},
        {"a FIFO nobody reads",
         [](const TempDir &d) {
             EXPECT_EQ(mkfifo(d.File("fifo").c_str(), 0600), 0);
             return d.File("fifo");
         },
         Q9_ERROR_OPEN,
         [](const TempDir &, const std::string &target, const struct stat &) {
             EXPECT_TRUE(S_ISFIFO(LinkStat(target).st_mode));
         }},
        {"a device that takes everything", [](const TempDir &) { return std::string("/dev/null"); }, 0,
         [](const TempDir &, const std::string &target, const struct stat &before) {
             EXPECT_TRUE(S_ISCHR(LinkStat(target).st_mode));
             EXPECT_EQ(LinkStat(target).st_rdev, before.st_rdev);
         }},
        {"a device that is always full", [](const TempDir &) { return std::string("/dev/full"); }, Q9_ERROR_OTHER,
         [](const TempDir &, const std::string &target, const struct stat &before) {
             EXPECT_TRUE(S_ISCHR(LinkStat(target).st_mode)) << "the device was replaced";
             EXPECT_EQ(LinkStat(target).st_rdev, before.st_rdev);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir, temporary;
        const char *savedTmp = std::getenv("TMPDIR");
        std::string previousTmp = savedTmp ? savedTmp : "";
        setenv("TMPDIR", temporary.path().c_str(), 1);  // where a device's image is made
        std::string target = c.plant(dir);
        struct stat before = {};
        lstat(target.c_str(), &before);
        std::vector<std::string> namesBefore = ListNames(dir.path());
        EXPECT_EQ(q9_WriteImageFile(image.get(), target.c_str(), BMP_RGB), c.result);
        if (savedTmp)
            setenv("TMPDIR", previousTmp.c_str(), 1);
        else
            unsetenv("TMPDIR");
        c.check(dir, target, before);
        // No new file of the write's own is left anywhere.
        std::vector<std::string> namesAfter = ListNames(dir.path());
        if (before.st_ino == 0 && c.result == 0) namesBefore.push_back("new.bmp");
        EXPECT_EQ(namesAfter, namesBefore);
        EXPECT_TRUE(ListNames(temporary.path()).empty());
    }
}

// A failure at any point of a write over a good file (a full disk, a file
// that cannot be made, memory) leaves the good file as it was and says so.
TEST(PathWrite, AFailingWriteOverAGoodFileLeavesItAsItWas) {
    ImageHolder image(MakeImage(IMAGE_RGB, 300, 200, PhotoPixel));  // more than one output piece
    ASSERT_TRUE(image);
    const std::vector<uint8_t> want = FreshBytes(image.get(), BMP_RGB);
    TempDir dir;
    const std::string path = dir.File("good.bmp");
    const std::vector<uint8_t> good = PatternBytes(5000, 9);
    // Plain writes make the file the image; an embedded one at an offset
    // keeps the rest of the file around it.
    std::vector<uint8_t> embedded = good;
    embedded.resize(1000 + want.size());
    std::copy(want.begin(), want.end(), embedded.begin() + 1000);
    struct Mode {
        const char *name;
        std::function<uint32_t()> write;
        const std::vector<uint8_t> &result;
    } modes[] = {
        {"plain", [&] { return q9_WriteImageFile(image.get(), path.c_str(), BMP_RGB); }, want},
        {"embedded at 1000",
         [&] { return q9_WriteEmbeddedImageFile(image.get(), path.c_str(), 0, 1000, BMP_RGB, nullptr); }, embedded},
    };
    for (const Mode &mode : modes) {
        for (int kind : {Q9WIN_FAULT_WRITE, Q9WIN_FAULT_OPEN, Q9WIN_FAULT_SEEK, Q9WIN_FAULT_ALLOC, Q9WIN_FAULT_READ}) {
            SCOPED_TRACE(std::string(mode.name) + ", fault kind " + std::to_string(kind));
            int fired = SweepFaults(kind, [&] {
                WriteFileBytes(path, good);
                uint32_t result = mode.write();
                const bool firedHere = q9win_FaultFired() != FALSE;
                q9win_FailNth(kind, 0);
                EXPECT_EQ(ListNames(dir.path()), std::vector<std::string>{"good.bmp"});
                if (firedHere && result != 0) {
                    EXPECT_EQ(ReadFileBytes(path), good);
                    if (kind == Q9WIN_FAULT_WRITE) {
                        EXPECT_EQ(result, 65535u) << "a lost write must be reported";
                    }
                } else {
                    EXPECT_EQ(result, 0u);
                    EXPECT_EQ(ReadFileBytes(path), mode.result);
                }
            });
            if (kind == Q9WIN_FAULT_WRITE || kind == Q9WIN_FAULT_OPEN) {
                EXPECT_GT(fired, 0);
            }
        }
    }
}

// A caller's handle is written where it stands, as the caller asked: the
// rest of the file stays, and every byte is in the file before the call
// returns, in a few large writes.
TEST(HandleWrite, GoesWhereTheHandleStandsInLargePiecesAllOutBeforeTheCallReturns) {
    ImageHolder image(MakeImage(IMAGE_RGB, 1000, 1000, PhotoPixel));  // 3 MB, 1000 rows
    ASSERT_TRUE(image);
    const std::vector<uint8_t> want = FreshBytes(image.get(), BMP_RGB);
    TempDir dir;
    const std::string path = dir.File("held.bin");
    const std::vector<uint8_t> old = PatternBytes(want.size() + 5000, 1);
    WriteFileBytes(path, old);
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, 0);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    q9win_ResetFaults();
    ASSERT_EQ(q9_WriteEmbeddedImageFile(image.get(), nullptr, file, 100, BMP_RGB, nullptr), 0u);
    const DWORD writes = q9win_OperationCount(Q9WIN_FAULT_WRITE);
    EXPECT_LE(writes, want.size() / (64 * 1024) + 4) << "rows went out one by one";
    // Read through another descriptor while the handle is still open.
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    ASSERT_EQ(bytes.size(), old.size());
    EXPECT_TRUE(std::equal(old.begin(), old.begin() + 100, bytes.begin()));
    EXPECT_TRUE(std::equal(want.begin(), want.end(), bytes.begin() + 100));
    EXPECT_TRUE(std::equal(old.begin() + 100 + want.size(), old.end(), bytes.begin() + 100 + want.size()));
    EXPECT_TRUE(CloseHandle(file));

    // A path write goes out in large pieces too.
    q9win_ResetFaults();
    ASSERT_EQ(q9_WriteImageFile(image.get(), path.c_str(), BMP_RGB), 0u);
    EXPECT_LE(q9win_OperationCount(Q9WIN_FAULT_WRITE), want.size() / (64 * 1024) + 4);
    EXPECT_EQ(ReadFileBytes(path), want);

    // A write that fails when the collected bytes go out is a failed write.
    HANDLE memory = q9win_CreateMemoryFile(nullptr, 0);
    q9win_FailNth(Q9WIN_FAULT_WRITE, 1);
    EXPECT_EQ(q9_WriteEmbeddedImageFile(image.get(), nullptr, memory, 0, BMP_RGB, nullptr), 65535u);
    EXPECT_TRUE(q9win_FaultFired());
    CloseHandle(memory);
}

// The output buffer against plain writes: every size around the buffer's
// and the direct-write limits, with a seek and a read between them, gives
// the same bytes and positions; every piece handed to the system but the
// last of a run is a large one.
TEST(OutputBuffer, PiecesOfEverySizeEndAsPlainWritesWouldLeaveThem) {
    const uint32_t piece = q9::FILE_WRITE_PIECE_BYTES, direct = q9::FILE_WRITE_DIRECT_BYTES;
    const std::vector<uint32_t> sizes = {1,         piece - 1,     1, direct,     direct - 1, 7, piece,
                                         piece + 1, 3 * piece + 5, 0, direct + 1, piece - 2};
    std::vector<uint8_t> source(4 * piece);
    for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 31 + (i >> 11));
    HANDLE plain = q9win_CreateMemoryFile(nullptr, 0), buffered = q9win_CreateMemoryFile(nullptr, 0);
    q9::FileBufferWrites(buffered);
    uint32_t offset = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const uint32_t n = sizes[i];
        const DWORD before = q9win_OperationCount(Q9WIN_FAULT_WRITE);
        ASSERT_EQ(q9::FileWrite(plain, source.data() + offset % piece, n), n) << i;
        const DWORD plainWrites = q9win_OperationCount(Q9WIN_FAULT_WRITE) - before;
        ASSERT_EQ(q9::FileWrite(buffered, source.data() + offset % piece, n), n) << i;
        EXPECT_LE(q9win_OperationCount(Q9WIN_FAULT_WRITE) - before - plainWrites, n / direct + 1) << i;
        offset += n;
        if (i == 5) {
            // A look back at the start sees what was written so far, then the writes go on at the end.
            uint8_t first[8] = {}, expected[8] = {};
            EXPECT_EQ(q9::FileSeek(plain, 0, FILE_BEGIN), 0u);
            EXPECT_EQ(q9::FileSeek(buffered, 0, FILE_BEGIN), 0u);
            EXPECT_EQ(q9::FileRead(plain, expected, 8), 8u);
            EXPECT_EQ(q9::FileRead(buffered, first, 8), 8u);
            EXPECT_EQ(std::memcmp(first, expected, 8), 0);
            EXPECT_EQ(q9::FileSeek(plain, 0, FILE_END), offset);
            EXPECT_EQ(q9::FileSeek(buffered, 0, FILE_END), offset);
        }
    }
    EXPECT_TRUE(q9::FileStopBuffering(buffered));
    const void *a = nullptr, *b = nullptr;
    DWORD sizeA = 0, sizeB = 0;
    ASSERT_TRUE(q9win_GetMemoryFileData(plain, &a, &sizeA));
    ASSERT_TRUE(q9win_GetMemoryFileData(buffered, &b, &sizeB));
    ASSERT_EQ(sizeA, offset);
    ASSERT_EQ(sizeB, offset);
    EXPECT_EQ(std::memcmp(a, b, sizeA), 0);
    // Collected bytes that cannot go out fail the call that sends them, and are counted.
    q9::FileBufferWrites(buffered);
    const uint32_t failures = q9::FileWriteFailures();
    ASSERT_EQ(q9::FileWrite(buffered, source.data(), 100), 100u);
    q9win_FailNth(Q9WIN_FAULT_WRITE, 1);
    EXPECT_EQ(q9::FileSeek(buffered, 0, FILE_BEGIN), 0xFFFFFFFFu);
    EXPECT_EQ(q9::FileWriteFailures(), failures + 1);
    EXPECT_TRUE(q9::FileStopBuffering(buffered));  // nothing left: the failed bytes are not sent twice
    q9::FileClose(plain);
    q9::FileClose(buffered);
}

// 0xFFFFFFFF is what a failed positioning answers, so an image "there" would
// be read or written at whatever the file pointer happened to be.
TEST(EmbeddedOffsets, TheSeekFailureValueIsRefused) {
    ImageHolder image(MakeImage(IMAGE_RGB, 8, 8, PhotoPixel));
    const std::vector<uint8_t> bmp = FreshBytes(image.get(), BMP_RGB);
    HANDLE file = q9win_CreateMemoryFile(bmp.data(), DWORD(bmp.size()));
    for (uint32_t format : {uint32_t(FORMAT_BMP), uint32_t(FORMAT_DETECT)}) {
        EXPECT_EQ(q9_ReadEmbeddedImageFile(nullptr, file, 0xFFFFFFFFu, format), 0u) << format;
        EXPECT_EQ(q9_GetErrorInfo(), uint32_t(Q9_ERROR_SEEK)) << format;
    }
    EXPECT_EQ(q9_WriteEmbeddedImageFile(image.get(), nullptr, file, 0xFFFFFFFFu, BMP_RGB, nullptr),
              uint32_t(Q9_ERROR_SEEK));
    const void *data = nullptr;
    DWORD size = 0;
    ASSERT_TRUE(q9win_GetMemoryFileData(file, &data, &size));
    EXPECT_EQ(std::vector<uint8_t>(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + size), bmp);
    CloseHandle(file);
}

// A device or a FIFO named by a path is refused with the open failure at
// once; a caller's handle is used whatever it is open on.
TEST(ReadFromPath, DevicesAndFifosAreRefusedWithoutWaiting) {
    ImageHolder image(MakeImage(IMAGE_RGB, 8, 8, PhotoPixel));
    const std::vector<uint8_t> bmp = FreshBytes(image.get(), BMP_RGB);
    TempDir dir;
    const std::string fifo = dir.File("pipe.bmp");
    // Held open with an image in it: opening it would never wait, reading it
    // would find a whole BMP, and still it is refused.
    int held = HeldFifo(fifo, O_RDWR);
    ASSERT_GE(held, 0);
    ASSERT_EQ(write(held, bmp.data(), bmp.size()), ssize_t(bmp.size()));
    EXPECT_EQ(q9_ReadImageFile(fifo.c_str()), 0u);
    EXPECT_EQ(q9_GetErrorInfo(), uint32_t(Q9_ERROR_OPEN));
    // The JPEG reader too (whose open failure is its decoding failure), held
    // open by a writer that never writes: it must not wait for the data.
    const std::string jpegFifo = dir.File("pipe.jpg");
    int heldJpeg = HeldFifo(jpegFifo, O_RDWR);
    ASSERT_GE(heldJpeg, 0);
    EXPECT_EQ(q9_ReadImageFile(jpegFifo.c_str()), 0u);
    char reason[200] = "";
    q9_GetErrorReason(reason, sizeof reason);
    EXPECT_STREQ(reason, "not a regular file (a device, a FIFO or a socket)");
    close(heldJpeg);
    for (const char *device : {"/dev/zero", "/dev/null"}) {
        EXPECT_EQ(q9_ReadEmbeddedImageFile(device, 0, 0, FORMAT_BMP), 0u) << device;
        EXPECT_EQ(q9_GetErrorInfo(), uint32_t(Q9_ERROR_OPEN)) << device;
    }
    uint32_t status = 0;
    EXPECT_EQ(q9::DetectImageFormat(fifo.c_str(), 0, 0, &status), 0u);
    EXPECT_EQ(status, 1u);
    close(held);
}

// With a reader the FIFO gets exactly the bytes a regular file would.
TEST(PathWrite, AFifoWithAReaderGetsTheWholeImage) {
    ImageHolder image(MakeImage(IMAGE_RGB, 300, 200, PhotoPixel));
    const std::vector<uint8_t> want = FreshBytes(image.get(), BMP_RGB);
    TempDir dir;
    const std::string fifo = dir.File("pipe");
    std::vector<uint8_t> got;
    int reader = HeldFifo(fifo, O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::thread drain([&] {
        fcntl(reader, F_SETFL, 0);
        char piece[65536];
        // Until the writer has come and gone.
        bool seenWriter = false;
        for (int idle = 0; idle < 2000;) {
            ssize_t n = read(reader, piece, sizeof piece);
            if (n > 0) {
                got.insert(got.end(), piece, piece + n);
                seenWriter = true;
            } else if (seenWriter) {
                break;
            } else {
                ++idle;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    });
    EXPECT_EQ(q9_WriteImageFile(image.get(), fifo.c_str(), BMP_RGB), 0u);
    drain.join();
    close(reader);
    EXPECT_EQ(got, want);
}

}  // namespace
