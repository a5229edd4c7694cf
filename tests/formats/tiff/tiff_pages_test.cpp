// The pages of a TIFF file: every page of every depth we write reads back
// from a file of many pages, made by our appends or by libtiff's tiffcp from
// single pages, and libtiff counts the same pages; a directory chain that
// loops or runs on without end is refused with its reason; appends keep
// every page under faults, a full disk and sixteen processes at once.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "q9test.h"
#include "tiff_peer_tools.h"

namespace {

using q9test::ImageHolder;
using q9test::TempDir;

// The depth fills the low eight bits and the format the bits above them, the layout in which the
// write and append calls take their type.
uint32_t TiffType(uint32_t depth) { return (FORMAT_TIF << 8) | depth; }

// Kind and depth are kept apart because several depths are written from one kind of image: the
// three bilevel rows all start from IMAGE_BW and differ only in how the file codes them.
struct DepthCase {
    const char *name;
    uint32_t kind;  // of the image written
    uint32_t depth;
};

// clang-format off
const DepthCase DEPTHS[] = {
    {"gray4",          IMAGE_GRAY,    DEPTH_GRAY4},
    {"gray8",          IMAGE_GRAY,    DEPTH_GRAY8},
    {"gray8-packbits", IMAGE_GRAY,    DEPTH_GRAY8_PACKED},
    {"cmap256",        IMAGE_CMAP256, DEPTH_CMAP256},
    {"rgb24",          IMAGE_RGB,     DEPTH_RGB24},
    {"bw",             IMAGE_BW,      DEPTH_BW},
    {"bw-g3",          IMAGE_BW,      DEPTH_BW_G3},
    {"bw-g4",          IMAGE_BW,      DEPTH_BW_G4},
};
// clang-format on

// A different image for each n, of the kind.
ImageHandle PageImage(uint32_t kind, uint32_t n) {
    // No two n share a width, so a page read from the wrong index already differs in size: n = 1
    // gives 48 x 28 and n = 5 gives 92 x 28, the height repeating every four.
    const uint32_t width = 37 + 11 * n, height = 23 + 5 * (n % 4);
    if (kind == IMAGE_RGB)
        return q9test::MakeImage(kind, width, height,
                                 [n](uint32_t x, uint32_t y) { return q9test::PhotoPixel(x + n, y); });
    if (kind == IMAGE_BW)
        return q9test::MakeImage(kind, width, height,
                                 [n](uint32_t x, uint32_t y) { return q9test::TextPixel(x + 3 * n, y) & 1; });
    // Gray and colour-mapped images share this ramp. The modulus keeps each value within a byte,
    // and n shifts the whole pattern by 29 a page.
    return q9test::MakeImage(kind, width, height,
                             [n](uint32_t x, uint32_t y) { return (x * 7 + y * 3 + n * 29) % 256; });
}

// Counts the heading that tiffinfo prints for each directory, which gives libtiff's own view of
// the page chain, independent of our reader. The search resumes one character past each hit, so no
// heading is counted twice.
uint32_t TiffinfoPages(const std::string &path) {
    std::string report = q9test::PeerTiffInfo(path);
    uint32_t pages = 0;
    for (size_t at = report.find("TIFF Directory"); at != std::string::npos; at = report.find("TIFF Directory", at + 1))
        ++pages;
    return pages;
}

// Ask for this straight after the call being judged, since a later failing call may put its own
// reason in place.
std::string Reason() {
    char reason[512];
    q9_GetErrorReason(reason, sizeof reason);
    return reason;
}

// Page i of `path` reads as the single-page file singles[i] does.
void ExpectPagesAs(const std::string &path, const std::vector<std::string> &singles) {
    // An ASSERT in a helper ends only the helper, and the calling test runs on. The count is
    // settled first because the loops below index pages by it.
    ASSERT_EQ(q9_GetImagePageCount(path.c_str(), 0, 0, 0), singles.size()) << Reason();
    for (uint32_t i = 0; i < singles.size(); ++i) {
        ImageHolder page(q9_ReadImageFilePage(path.c_str(), i));
        ASSERT_TRUE(page) << path << " page " << i << ": " << Reason();
        ImageHolder single(q9_ReadImageFile(singles[i].c_str()));
        ASSERT_TRUE(single);
        // The kind is compared separately because ToRgb hides it: a gray page and a colour-mapped
        // page can turn into the same RGB pixels.
        EXPECT_EQ(q9_GetImageKind(page.get()), q9_GetImageKind(single.get())) << "page " << i;
        EXPECT_EQ(q9test::FirstDifference(q9test::ToRgb(page.get()), q9test::ToRgb(single.get())), "") << "page " << i;
    }
    // Described in one pass as page by page.
    std::vector<Q9ImageInfo> all(singles.size() + 1);
    // The array has room for one page more than the file holds, so a result equal to
    // singles.size() is the number of pages found and not merely the room given.
    ASSERT_EQ(q9_InspectImageFilePages(path.c_str(), 0, 0, 0, all.data(), uint32_t(all.size())), singles.size());
    for (uint32_t i = 0; i < singles.size(); ++i) {
        Q9ImageInfo one;
        ASSERT_EQ(q9_InspectImageFile(path.c_str(), 0, 0, 0, i, &one), 0u) << Reason();
        // memcmp looks at every byte, and `one` starts uninitialised, so this holds only if both
        // calls fill the whole struct alike, any padding included.
        EXPECT_EQ(std::memcmp(&one, &all[i], sizeof one), 0) << "page " << i;
        EXPECT_EQ(one.page, i);
    }
    // Pages count from 0, so the number of pages is the first index that does not exist: 16 in a
    // file of 16 pages.
    EXPECT_EQ(q9_ReadImageFilePage(path.c_str(), uint32_t(singles.size())), 0u);
    EXPECT_EQ(q9_GetErrorInfo(), uint32_t(Q9_ERROR_FORMAT));
    EXPECT_NE(Reason().find("no page"), std::string::npos) << Reason();
}

// Eight depths, twice each, make 16 pages. Each image is written three ways: as a single-page
// file, as an append to ours.tif, and through tiffcp, which joins the single files into peer.tif.
// The single files are then the reference for both long ones.
TEST(TiffPages, EveryPageOfEveryDepthReadsBackFromOurAppendsAndFromTiffcp) {
    TempDir dir;
    const std::string ours = dir.File("ours.tif"), peer = dir.File("peer.tif");
    std::vector<std::string> singles;
    std::string tiffcp = "tiffcp";
    uint32_t n = 0;
    for (const DepthCase &c : DEPTHS)
        for (uint32_t repeat = 0; repeat < 2; ++repeat, ++n) {
            SCOPED_TRACE(std::string(c.name) + " #" + std::to_string(repeat));
            ImageHolder image(PageImage(c.kind, n));
            const std::string single = dir.File("single" + std::to_string(n) + ".tif");
            ASSERT_EQ(q9_WriteImageFile(image.get(), single.c_str(), TiffType(c.depth)), 0u);
            // 777 is no page of this file, so the check below shows that the append stored an
            // index itself. The other tests use the same marker.
            uint32_t page = 777;
            ASSERT_EQ(q9_AppendImageFile(image.get(), ours.c_str(), TiffType(c.depth), &page), 0u) << Reason();
            EXPECT_EQ(page, n);
            singles.push_back(single);
            // tiffcp copies its sources in the order given, so the command's order must match that
            // of `singles`; the destination is added last.
            tiffcp += " " + q9test::ShellQuote(single);
        }
    ASSERT_EQ(q9test::RunCommand(tiffcp + " " + q9test::ShellQuote(peer) + " 2>&1"), 0);
    for (const std::string &path : {ours, peer}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(TiffinfoPages(path), singles.size());
        ExpectPagesAs(path, singles);
    }

    // The same file inside a larger one: the offset stays a byte offset,
    // from which the file's own offsets count.
    std::vector<uint8_t> bytes = q9test::PatternBytes(1000, 7);
    std::vector<uint8_t> file = q9test::ReadFileBytes(ours);
    // The offsets inside the TIFF still count from its own first byte, so each lies 1000 short of
    // the true position in embedded.bin, and a reader that forgets to add the start lands in the
    // pattern bytes.
    bytes.insert(bytes.end(), file.begin(), file.end());
    const std::string embedded = dir.File("embedded.bin");
    q9test::WriteFileBytes(embedded, bytes);
    EXPECT_EQ(q9_GetImagePageCount(embedded.c_str(), 0, 1000, FORMAT_TIF), singles.size());
    // Here the format must be recognised from the bytes at the offset, whereas the count above was
    // told it. Index 5 is the sixth page, the second one of gray8-packbits.
    ImageHolder fifth(q9_ReadEmbeddedImagePage(embedded.c_str(), 0, 1000, 5, FORMAT_DETECT));
    ASSERT_TRUE(fifth) << Reason();
    ImageHolder single(q9_ReadImageFile(singles[5].c_str()));
    EXPECT_EQ(q9test::FirstDifference(q9test::ToRgb(fifth.get()), q9test::ToRgb(single.get())), "");
}

// A file of `count` directories of no entries, one after the other from
// byte 8; the last points at directory `loopTo` (-1: at nothing).
std::vector<uint8_t> Chain(uint32_t count, int64_t loopTo) {
    // Eight bytes of header, then six a directory: a two-byte count of entries, here 0, and the
    // four-byte offset of the next directory.
    std::vector<uint8_t> bytes(8 + size_t(count) * 6);
    std::memcpy(bytes.data(), "II*\0", 4);
    q9::PutLittle32(bytes.data() + 4, 8);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t *at = bytes.data() + 8 + size_t(i) * 6;
        q9::PutLittle16(at, 0);
        // Directory i starts at 8 + 6 * i. Chain(2, 0) therefore links 8 to 14 and 14 back to 8,
        // while the last directory of Chain(1000, 517) points at 3110. An offset of 0 ends a
        // chain.
        const uint32_t next = i + 1 < count ? 8 + (i + 1) * 6 : loopTo < 0 ? 0 : uint32_t(8 + loopTo * 6);
        q9::PutLittle32(at + 2, next);
    }
    return bytes;
}

TEST(TiffPages, ADirectoryChainThatLoopsOrRunsOnIsRefusedWithItsReason) {
    TempDir dir;
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        const char *reason;
    };
    // The first three chains never end, so the reader must notice a directory it has met before.
    // The fourth has no loop and is one directory too long, so only the bound on pages can stop
    // it.
    const Case cases[] = {
        {"itself", Chain(1, 0), "loop"},
        {"back to the first", Chain(2, 0), "loop"},
        {"back to the middle of 1000", Chain(1000, 517), "loop"},
        {"past the most pages", Chain(Q9_MOST_TIFF_PAGES + 1, -1), "runs past"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("chain.tif");
        q9test::WriteFileBytes(path, c.bytes);
        EXPECT_EQ(q9_GetImagePageCount(path.c_str(), 0, 0, 0), 0u);
        EXPECT_EQ(q9_GetErrorInfo(), uint32_t(Q9_ERROR_FORMAT));
        EXPECT_NE(Reason().find(c.reason), std::string::npos) << Reason();
        Q9ImageInfo info;
        EXPECT_EQ(q9_InspectImageFile(path.c_str(), 0, 0, 0, 0, &info), uint32_t(Q9_ERROR_FORMAT));
        // There is room for one page only, yet the fault further along the chain must still be
        // reported, not hidden by a full array.
        EXPECT_EQ(q9_InspectImageFilePages(path.c_str(), 0, 0, 0, &info, 1), 0u);
        EXPECT_NE(Reason().find(c.reason), std::string::npos) << Reason();
        // Pages past the loop would be the same directories again.
        if (std::string(c.reason) == "loop") {
            // 1500 lies beyond the directories of every looping chain here, the longest having
            // 1000, so a reader could only reach it by going round.
            EXPECT_EQ(q9_ReadImageFilePage(path.c_str(), 1500), 0u);
            EXPECT_NE(Reason().find("loop"), std::string::npos) << Reason();
        }
        ImageHolder page(PageImage(IMAGE_BW, 1));
        uint32_t index = 777;
        // A new page is linked from the last directory, which a loop does not have. The append
        // must give up before it changes a byte, and it reports 65535 as the page.
        EXPECT_EQ(q9_AppendImageFile(page.get(), path.c_str(), TiffType(DEPTH_BW_G4), &index),
                  uint32_t(Q9_ERROR_FORMAT));
        EXPECT_EQ(index, 65535u);
        EXPECT_EQ(q9test::ReadFileBytes(path), c.bytes);
    }
    // The last page the bound allows is read.
    const std::string longest = dir.File("longest.tif");
    // Exactly at the bound, one directory fewer than the refused chain. The directories have no
    // entries, so they can be counted but hold no image to decode.
    q9test::WriteFileBytes(longest, Chain(Q9_MOST_TIFF_PAGES, -1));
    EXPECT_EQ(q9_GetImagePageCount(longest.c_str(), 0, 0, 0), Q9_MOST_TIFF_PAGES) << Reason();
}

// The fax archive's pages: bilevel, Group 4.
uint32_t AppendImage(const std::string &path, ImageHandle image, uint32_t *page) {
    // Takes a finished image, so that a fault sweep can make the image beforehand and strike only
    // the append.
    return q9_AppendImageFile(image, path.c_str(), TiffType(DEPTH_BW_G4), page);
}
// Makes the image as part of the call, which suits the places where no fault is armed.
uint32_t Append(const std::string &path, uint32_t n, uint32_t *page) {
    ImageHolder image(PageImage(IMAGE_BW, n));
    return AppendImage(path, image.get(), page);
}

// madeFrom[i] is the n whose PageImage should be page i. Group 4 loses nothing, so the image is
// simply made again and compared pixel by pixel.
void ExpectFaxPages(const std::string &path, const std::vector<uint32_t> &madeFrom) {
    ASSERT_EQ(q9_GetImagePageCount(path.c_str(), 0, 0, 0), madeFrom.size()) << Reason();
    EXPECT_EQ(TiffinfoPages(path), madeFrom.size());
    for (uint32_t i = 0; i < madeFrom.size(); ++i) {
        ImageHolder back(q9_ReadImageFilePage(path.c_str(), i));
        ASSERT_TRUE(back) << "page " << i << ": " << Reason();
        ImageHolder want(PageImage(IMAGE_BW, madeFrom[i]));
        EXPECT_EQ(q9test::FirstDifference(q9test::ToRgb(back.get()), q9test::ToRgb(want.get())), "") << "page " << i;
    }
}

// Two pages are written first and their bytes kept. Every failure is then judged against those
// bytes, first under injected faults and then under a file size limit. The second half does the
// same for a file that does not exist yet, where a failure must leave no file at all.
TEST(TiffPages, AFailedAppendLeavesTheFileAsItWasAndAFailedFirstPageNoFile) {
    TempDir dir;
    const std::string path = dir.File("fax.tif");
    uint32_t page = 0;
    ASSERT_EQ(Append(path, 0, &page), 0u);
    ASSERT_EQ(Append(path, 1, &page), 0u);
    const std::vector<uint8_t> before = q9test::ReadFileBytes(path);
    // Made before any fault is armed; otherwise an allocation fault could hit the making of the
    // image instead of the append.
    ImageHolder third(PageImage(IMAGE_BW, 2)), fourth(PageImage(IMAGE_BW, 4));
    for (int kind : {Q9WIN_FAULT_WRITE, Q9WIN_FAULT_SEEK, Q9WIN_FAULT_READ, Q9WIN_FAULT_ALLOC, Q9WIN_FAULT_LOCK,
                     Q9WIN_FAULT_OPEN}) {
        SCOPED_TRACE("fault kind " + std::to_string(kind));
        int fired = q9test::SweepFaults(kind, [&] {
            // Put back on every run, because a run that succeeds leaves a third page behind.
            q9test::WriteFileBytes(path, before);
            uint32_t got = 777;
            uint32_t result = AppendImage(path, third.get(), &got);
            // Read the flag before the fault is reset, and reset it before the checks, which open
            // and read files themselves.
            const bool firedHere = q9win_FaultFired() != FALSE;
            q9win_FailNth(kind, 0);
            // A fault may fire and the append still succeed, in which case the page must be there
            // in full. A failure without a fired fault is an error, which the other branch
            // catches.
            if (firedHere && result != 0) {
                EXPECT_EQ(q9test::ReadFileBytes(path), before) << "result " << result;
                EXPECT_EQ(got, 65535u);
            } else {
                EXPECT_EQ(result, 0u);
                EXPECT_EQ(got, 2u);
            }
        });
        // Guards against a sweep that passes because it struck nothing. An append has to write and
        // seek; for the other kinds no hit is demanded.
        if (kind == Q9WIN_FAULT_WRITE || kind == Q9WIN_FAULT_SEEK) {
            EXPECT_GT(fired, 0);
        }
    }
    // A full disk: the page does not fit under the limit.
    q9test::WriteFileBytes(path, before);
    // The limit leaves 64 bytes beyond the two pages, too few for the third, so whatever was added
    // before the limit struck must be taken back.
    ASSERT_TRUE(q9test::WithFileSizeLimit(before.size() + 64, [&] {
        uint32_t got = 777;
        EXPECT_NE(Append(path, 2, &got), 0u);
        EXPECT_EQ(got, 65535u);
    }));
    EXPECT_EQ(q9test::ReadFileBytes(path), before);
    // The same append without the limit shows that the restored file can still grow, and the
    // listing that no helper file stays beside it.
    ASSERT_EQ(Append(path, 2, &page), 0u);
    EXPECT_EQ(q9test::ListNames(dir.path()), std::vector<std::string>{"fax.tif"});
    ExpectFaxPages(path, {0, 1, 2});

    const std::string fresh = dir.File("new.tif");
    for (int kind : {Q9WIN_FAULT_WRITE, Q9WIN_FAULT_OPEN, Q9WIN_FAULT_SEEK, Q9WIN_FAULT_ALLOC}) {
        SCOPED_TRACE("first page, fault kind " + std::to_string(kind));
        q9test::SweepFaults(kind, [&] {
            // Each run must create the file anew, otherwise the append would find the page of an
            // earlier run and report 1 instead of 0.
            std::remove(fresh.c_str());
            uint32_t got = 777;
            uint32_t result = AppendImage(fresh, fourth.get(), &got);
            const bool firedHere = q9win_FaultFired() != FALSE;
            q9win_FailNth(kind, 0);
            std::vector<std::string> names = q9test::ListNames(dir.path());
            if (firedHere && result != 0) {
                // Not even an empty new.tif may remain, since a later append would find a file
                // there that is no TIFF.
                EXPECT_EQ(names, std::vector<std::string>{"fax.tif"}) << "result " << result;
            } else {
                EXPECT_EQ(result, 0u);
                EXPECT_EQ(got, 0u);
                EXPECT_EQ(names, (std::vector<std::string>{"fax.tif", "new.tif"}));
            }
        });
    }
    // Checks the file that the last run of the last sweep left behind.
    ExpectFaxPages(fresh, {4});
}

// The children wait on a pipe until all are forked, then append at once. Each tells its page
// through its exit status, from which the parent learns which image belongs on which page, as the
// order is left to chance.
TEST(TiffPages, SixteenProcessesAppendingAtOnceKeepEveryPage) {
    TempDir dir;
    const std::string path = dir.File("shared.tif");  // made by whichever comes first
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> children;
    for (uint32_t n = 0; n < 16; ++n) {
        pid_t child = fork();
        if (child == 0) {
            // read sees the end of the pipe only when every copy of the write end is closed, so a
            // child that kept its own would wait forever.
            close(go[1]);
            char start;
            if (read(go[0], &start, 1) != 0) _exit(100);  // the parent closing the pipe starts every child
            uint32_t page = 65535;
            uint32_t result = Append(path, n, &page);
            // 0 to 15 is the page, 100 to 199 a failure, all within the eight bits an exit status
            // keeps. _exit skips the destructors, so a child does not run TempDir's on the
            // directory the others still use.
            _exit(result == 0 && page < 16 ? int(page) : 100 + int(result % 100));
        }
        ASSERT_GT(child, 0);
        children.push_back(child);
    }
    close(go[0]);
    close(go[1]);
    // 999 marks a page nobody has reported. Sixteen different pages below 16 fill every slot: if
    // child 7 reports page 0, madeFrom[0] becomes 7 and page 0 must show image 7.
    std::vector<uint32_t> madeFrom(16, 999);
    for (uint32_t n = 0; n < 16; ++n) {
        int status = 0;
        ASSERT_EQ(waitpid(children[n], &status, 0), children[n]);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        int page = WEXITSTATUS(status);
        ASSERT_LT(page, 16) << "child " << n << " failed";
        EXPECT_EQ(madeFrom[page], 999u) << "two appends reported page " << page;
        madeFrom[page] = n;
    }
    ExpectFaxPages(path, madeFrom);
    EXPECT_EQ(q9test::ListNames(dir.path()), std::vector<std::string>{"shared.tif"});
}

TEST(TiffPages, PagesAreAppendedOnlyToClassicLittleEndianFiles) {
    TempDir dir;
    const std::string little = dir.File("little.tif"), big = dir.File("big.tif"), gif = dir.File("page.gif");
    uint32_t page = 0;
    ASSERT_EQ(Append(little, 0, &page), 0u);
    // -B makes tiffcp write the same page in big-endian order, so the two files differ in byte
    // order and not in their picture.
    ASSERT_EQ(q9test::RunCommand("tiffcp -B " + q9test::ShellQuote(little) + " " + q9test::ShellQuote(big)), 0);
    const std::vector<uint8_t> before = q9test::ReadFileBytes(big);
    EXPECT_EQ(Append(big, 1, &page), uint32_t(Q9_ERROR_FORMAT));
    EXPECT_NE(Reason().find("little-endian"), std::string::npos) << Reason();
    EXPECT_EQ(q9test::ReadFileBytes(big), before);
    // A format without pages is refused before any file is touched.
    ImageHolder image(PageImage(IMAGE_CMAP256, 1));
    EXPECT_EQ(q9_AppendImageFile(image.get(), gif.c_str(), (FORMAT_GIF << 8) | DEPTH_CMAP256, &page),
              uint32_t(Q9_ERROR_FORMAT));
    EXPECT_EQ(page, 65535u);
    // page.gif is missing from the list, which shows that the refused append did not create it.
    EXPECT_EQ(q9test::ListNames(dir.path()), (std::vector<std::string>{"big.tif", "little.tif"}));
}

}  // namespace
