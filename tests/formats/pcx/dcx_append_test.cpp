// DCX appends keep every page they report and lose none that was there: a
// failed append leaves the file byte for byte as it was, a failed create
// leaves no file, and appends from several processes follow one another.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "q9test.h"

using namespace q9test;

namespace {

constexpr uint32_t DCX_PAGE = (FORMAT_DCX << 8) | DEPTH_CMAP256;

// A different small page for each n.
ImageHandle Page(uint32_t n) {
    // The width grows with n, so two different pages never have the same size and a swapped page
    // cannot pass: n = 4 gives 21 x 13, n = 9 gives 26 x 13.
    return MakeImage(IMAGE_CMAP256, 17 + n, 9 + n % 5,
                     [n](uint32_t x, uint32_t y) { return (x * 3 + y * 5 + n * 11) % 256; });
}

uint32_t Append(ImageHandle image, const std::string &path, uint32_t *page, HANDLE file = 0) {
    // A nonzero handle takes the place of the path, which is then passed as null.
    return q9_WriteEmbeddedImageFile(image, file ? nullptr : path.c_str(), file, 0, DCX_PAGE, page);
}

// Every page of the file reads back to the image it was made from.
void ExpectPages(const std::string &path, const std::vector<uint32_t> &madeFrom) {
    // madeFrom[i] holds the n that page i was made with, so the list gives both the expected order
    // and the expected count.
    for (uint32_t i = 0; i < madeFrom.size(); ++i) {
        ImageHolder back(q9_ReadEmbeddedImageFile(path.c_str(), 0, i, FORMAT_DCX));
        // A failed assertion here leaves only this helper; the calling test goes on.
        ASSERT_TRUE(back) << "page " << i << ": error " << q9_GetErrorInfo();
        ImageHolder want(Page(madeFrom[i]));
        EXPECT_EQ(FirstDifference(ToRgb(back.get()), ToRgb(want.get())), "") << "page " << i;
    }
    // Reading one past the last page has to fail, which catches a file with more pages than
    // expected.
    EXPECT_EQ(q9_ReadEmbeddedImageFile(path.c_str(), 0, uint32_t(madeFrom.size()), FORMAT_DCX), 0u);
}

TEST(DcxAppend, AFailedAppendLeavesTheFileExactlyAsItWas) {
    TempDir dir;
    const std::string path = dir.File("pages.dcx");
    ImageHolder first(Page(0)), second(Page(1)), third(Page(2));
    uint32_t page = 0;
    ASSERT_EQ(Append(first.get(), path, &page), 0u);
    ASSERT_EQ(Append(second.get(), path, &page), 0u);
    // The state that each failed append must leave: two pages, so a third append that succeeds
    // reports index 2.
    const std::vector<uint8_t> before = ReadFileBytes(path);

    // Through the path and through a caller's handle, on disk and in memory.
    struct Way {
        const char *name;
        std::function<uint32_t(uint32_t *page)> append;
        std::function<std::vector<uint8_t>()> bytes;
        std::function<void(const std::vector<uint8_t> &)> reset;
    };
    HANDLE onDisk = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, 0);
    HANDLE inMemory = q9win_CreateMemoryFile(before.data(), DWORD(before.size()));
    auto memoryBytes = [&] {
        const void *data = nullptr;
        DWORD size = 0;
        q9win_GetMemoryFileData(inMemory, &data, &size);
        return std::vector<uint8_t>(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + size);
    };
    // The lambdas capture by reference, so when the memory reset replaces inMemory, the append and
    // bytes lambdas of that entry use the new handle.
    Way ways[] = {
        {"path", [&](uint32_t *p) { return Append(third.get(), path, p); }, [&] { return ReadFileBytes(path); },
         [&](const std::vector<uint8_t> &b) { WriteFileBytes(path, b); }},
        {"handle", [&](uint32_t *p) { return Append(third.get(), path, p, onDisk); },
         [&] { return ReadFileBytes(path); }, [&](const std::vector<uint8_t> &b) { WriteFileBytes(path, b); }},
        {"memory", [&](uint32_t *p) { return Append(third.get(), path, p, inMemory); }, memoryBytes,
         [&](const std::vector<uint8_t> &b) {  // made anew: no file call that a fault would count
             CloseHandle(inMemory);
             inMemory = q9win_CreateMemoryFile(b.data(), DWORD(b.size()));
         }},
    };
    for (const Way &way : ways) {
        for (int kind : {Q9WIN_FAULT_WRITE, Q9WIN_FAULT_SEEK, Q9WIN_FAULT_READ, Q9WIN_FAULT_ALLOC, Q9WIN_FAULT_LOCK,
                         Q9WIN_FAULT_OPEN}) {
            SCOPED_TRACE(std::string(way.name) + ", fault kind " + std::to_string(kind));
            int fired = SweepFaults(kind, [&] {
                // Starts from the two-page file each time, since a preceding run may have added
                // the third page.
                way.reset(before);
                uint32_t got = 777;
                uint32_t result = way.append(&got);
                // Whether the fault fired is noted before the fault setting is changed, and the
                // setting is changed before the checks below read the file back.
                const bool firedHere = q9win_FaultFired() != FALSE;
                q9win_FailNth(kind, 0);
                // A fault can fire without making the append fail. Such a run goes to the other
                // branch and must have added page 2 like an undisturbed one. An error with no
                // fault fired also lands there and fails the test.
                if (firedHere && result != 0) {
                    EXPECT_EQ(way.bytes(), before) << "result " << result;
                    EXPECT_TRUE(got == 65535u || got == 777u) << got;  // 777: the image itself was never locked
                } else {
                    EXPECT_EQ(result, 0u);
                    EXPECT_EQ(got, 2u);
                }
            });
            // Only writes and seeks are required to occur in each way of appending; the other
            // kinds are swept without demanding that any call was hit.
            if (kind == Q9WIN_FAULT_WRITE || kind == Q9WIN_FAULT_SEEK) {
                EXPECT_GT(fired, 0);
            }
        }
    }
    CloseHandle(onDisk);
    CloseHandle(inMemory);
    // Memory appends do not touch the path, so the file still holds what the last handle run left:
    // both old pages and the third. The directory listing shows that no other file stayed beside
    // it.
    EXPECT_EQ(ListNames(dir.path()), std::vector<std::string>{"pages.dcx"});
    ExpectPages(path, {0, 1, 2});
}

TEST(DcxAppend, AFailedCreateLeavesNoFileBehind) {
    TempDir dir;
    const std::string path = dir.File("new.dcx");
    ImageHolder image(Page(4));
    for (int kind : {Q9WIN_FAULT_WRITE, Q9WIN_FAULT_OPEN, Q9WIN_FAULT_SEEK, Q9WIN_FAULT_ALLOC}) {
        SCOPED_TRACE("fault kind " + std::to_string(kind));
        int fired = SweepFaults(kind, [&] {
            // Each run has to create the file, so one left by a successful run is removed first.
            std::remove(path.c_str());
            uint32_t page = 777;
            uint32_t result = Append(image.get(), path, &page);
            const bool firedHere = q9win_FaultFired() != FALSE;
            q9win_FailNth(kind, 0);
            if (firedHere && result != 0) {
                EXPECT_TRUE(ListNames(dir.path()).empty()) << "result " << result;
            } else {
                EXPECT_EQ(result, 0u);
                EXPECT_EQ(page, 0u);
                EXPECT_EQ(ListNames(dir.path()), std::vector<std::string>{"new.dcx"});
            }
        });
        EXPECT_GT(fired, 0);
    }
    // Reads the file left by the last sweep, whose final run must therefore have succeeded.
    ExpectPages(path, {4});
}

TEST(DcxAppend, SixteenProcessesAppendingAtOnceKeepEveryPage) {
    TempDir dir;
    const std::string path = dir.File("shared.dcx");  // made by whichever comes first
    // A starting gate: children block reading the pipe until no write end is open, then read
    // returns 0. Each child closes its own inherited write end, or end of file would never arrive.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> children;
    for (uint32_t n = 0; n < 16; ++n) {
        pid_t child = fork();
        if (child == 0) {
            close(go[1]);
            char start;
            if (read(go[0], &start, 1) != 0) _exit(100);  // the parent closing the pipe starts every child
            // The child leaves through _exit on both paths, so it neither runs the destructor of
            // its copy of dir nor continues into the parent's part of the test.
            ImageHandle image = Page(n);
            uint32_t page = 65535;
            uint32_t result = Append(image, path, &page);
            // The page index tells the parent which image went where.
            _exit(result == 0 && page < 16 ? int(page) : 100 + int(result % 100));
        }
        ASSERT_GT(child, 0);
        children.push_back(child);
    }
    close(go[0]);
    close(go[1]);
    // 999 marks a page nobody has claimed; real values are 0 to 15. Sixteen children with sixteen
    // different indices below 16 fill every slot, so a lost page shows up as a duplicate or a
    // failed child.
    std::vector<uint32_t> madeFrom(16, 999);
    for (uint32_t n = 0; n < 16; ++n) {
        int status = 0;
        ASSERT_EQ(waitpid(children[n], &status, 0), children[n]);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        // Codes below 16 are page indices and failures start at 100, so a result of 3 arrives as
        // 103. The remainder keeps the code below 200, within the eight bits of an exit status.
        int page = WEXITSTATUS(status);
        ASSERT_LT(page, 16) << "child " << n << " failed";
        EXPECT_EQ(madeFrom[page], 999u) << "two appends reported page " << page;
        madeFrom[page] = n;
    }
    ExpectPages(path, madeFrom);
    EXPECT_EQ(ListNames(dir.path()), std::vector<std::string>{"shared.dcx"});
}

// Pages go only into a regular file at the name itself.
TEST(DcxAppend, NeitherALinkNorAFifoIsAppendedTo) {
    TempDir dir;
    const std::string real = dir.File("real.dcx"), link = dir.File("link.dcx"), fifo = dir.File("fifo.dcx");
    ImageHolder image(Page(1));
    uint32_t page = 0;
    ASSERT_EQ(Append(image.get(), real, &page), 0u);
    const std::vector<uint8_t> before = ReadFileBytes(real);
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string &target : {link, fifo}) {
        // Cleared for each target, so that 65535 can only come from the refused call.
        page = 0;
        EXPECT_EQ(Append(image.get(), target, &page), uint32_t(Q9_ERROR_OPEN)) << target;
        EXPECT_EQ(page, 65535u);
    }
    // An append that followed the link would have changed this file.
    EXPECT_EQ(ReadFileBytes(real), before);
    struct stat info;
    // lstat looks at the name itself, where stat would follow the link; this shows that the link
    // was not replaced by a regular file.
    ASSERT_EQ(lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

}  // namespace
