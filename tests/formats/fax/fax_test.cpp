// Fax files: what we write decodes in netpbm's g3topbm, what pbmtog3 writes
// reads to its pixels, on a 2167-row page of one of the accepted widths.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/scope_guards.h"
#include "fileio/codec_contract.h"
#include "formats/fax/fax.h"
#include "q9test.h"
#include "reader_faults.h"
#include "write_faults.h"

namespace {

using q9test::ImageHolder;
using q9test::RgbPixels;

constexpr uint32_t FAX_TYPE = (FORMAT_FAX << 8) | DEPTH_BW;

uint32_t Ink(uint32_t x, uint32_t y) {
    // Text, with a row that starts black and an all-black row now and then.
    if (y % 11 == 3) return x < 40 || x % 97 < 3;
    if (y % 11 == 7) return 1;
    return q9test::TextPixel(x, y);
}

ImageHandle Page(uint32_t kind, uint32_t width, uint32_t height, bool blackFirst) {
    return q9test::MakeInkImage(kind, width, height, blackFirst, Ink);
}

// The image itself, padded with white rows to `height` and cut or padded with
// white columns to `width`.
RgbPixels OnPage(const RgbPixels &image, uint32_t width, uint32_t height) {
    RgbPixels page;
    page.width = width;
    page.height = height;
    page.rgb.assign(size_t(width) * height * 3, 255);
    for (uint32_t y = 0; y < height && y < image.height; ++y)
        for (uint32_t x = 0; x < width && x < image.width; ++x)
            std::memcpy(&page.rgb[(size_t(y) * width + x) * 3], &image.rgb[(size_t(y) * image.width + x) * 3], 3);
    return page;
}

// Where the image read differs from `expected` on a page `width` wide ("" where it does not).
std::string PageDifference(ImageHandle read, const RgbPixels &expected, uint32_t width) {
    return q9test::FirstDifference(q9test::ToRgb(read), OnPage(expected, width, q9::FAX_PAGE_ROWS));
}

uint32_t WriteDirect(ImageHandle image, const std::string &path, uint32_t *bytes) {
    q9::ImageRecord record = q9test::RecordOf(image);
    RGBQUAD palette[256];
    std::memcpy(palette, record.palette, sizeof palette);
    return q9::WriteFax(path.c_str(), 0, 0, &record, palette, bytes);
}

// The bytes the writer makes of image (the test failed when it refused it).
std::vector<uint8_t> DirectBytes(ImageHandle image) {
    q9test::TempDir dir;
    uint32_t bytes = 0;
    EXPECT_EQ(WriteDirect(image, dir.File("p.fax"), &bytes), q9::CODEC_OK);
    return q9test::ReadFileBytes(dir.File("p.fax"));
}

struct WriteCase {
    const char *name;
    uint32_t kind;
    uint32_t width;
    uint32_t height;
    bool blackFirst;
};

TEST(FaxWrite, FilesDecodeInG3topbmToOurPixelsAndBackInOurReader) {
    if (!q9test::HaveTool("g3topbm")) GTEST_SKIP() << "g3topbm missing";
    q9test::TempDir dir;
    const WriteCase cases[] = {
        {"1728 wide, black first", IMAGE_BW, 1728, 40, true},
        {"1728 wide, white first", IMAGE_BW, 1728, 40, false},
        {"2432 wide from 8-bit indices", IMAGE_CMAP256, 2432, 12, true},
        {"odd width 1001", IMAGE_BW, 1001, 9, false},
        {"narrow 13", IMAGE_BW, 13, 5, true},
    };
    for (const WriteCase &c : cases) {
        SCOPED_TRACE(c.name);
        ImageHolder image(Page(c.kind, c.width, c.height, c.blackFirst));
        const std::vector<uint8_t> before = q9test::PixelBytes(image.get());
        const std::string path = dir.File("page.fax");
        std::remove(path.c_str());
        uint32_t bytes = 0;
        ASSERT_EQ(WriteDirect(image.get(), path, &bytes), q9::CODEC_OK);
        EXPECT_EQ(q9test::PixelBytes(image.get()), before) << "the source image changed";
        EXPECT_EQ(bytes, q9test::ReadFileBytes(path).size());

        const std::string pbm = dir.File("page.pbm");
        // The page ends after the last line's end-of-line code, with no
        // return-to-control run, which g3topbm notes as an early end.
        ASSERT_EQ(q9test::RunCommand("g3topbm -reversebits -width=" + std::to_string(c.width) + " " +
                                     q9test::ShellQuote(path) + " > " + q9test::ShellQuote(pbm) + " 2>/dev/null"),
                  0);
        RgbPixels peer = q9test::ReadPnm(pbm);
        RgbPixels expected = q9test::ToRgb(image.get());
        EXPECT_TRUE(peer == expected) << "g3topbm: " << q9test::FirstDifference(peer, expected);

        // Our reader takes an accepted width as it is and any other as 1728.
        ImageHolder back(q9_ReadImageFile(path.c_str()));
        ASSERT_TRUE(back) << q9_GetErrorInfo();
        const uint32_t width = c.width == 1728 || c.width == 2432 ? c.width : 1728;
        EXPECT_EQ(PageDifference(back.get(), expected, width), "") << "our reader";
    }
}

// pbmtog3 (least significant bit first, rows anywhere inside bytes) at each
// accepted width, and at one that is not accepted.
TEST(FaxRead, PagesWrittenByPbmtog3ReadToItsPixels) {
    if (!q9test::HaveTool("pbmtog3")) GTEST_SKIP() << "pbmtog3 missing";
    q9test::TempDir dir;
    for (uint32_t width : {864u, 1216u, 1728u, 2048u, 2432u, 1000u, 2500u}) {
        SCOPED_TRACE(width);
        const uint32_t height = 23;
        std::string pbm = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
        std::vector<uint8_t> bytes(pbm.begin(), pbm.end());
        const size_t header = bytes.size();
        bytes.resize(header + size_t((width + 7) / 8) * height);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                if (Ink(x, y) & 1) bytes[header + size_t(y) * ((width + 7) / 8) + x / 8] |= uint8_t(0x80 >> (x % 8));
        q9test::WriteFileBytes(dir.File("in.pbm"), bytes);
        const std::string fax = dir.File("in.fax");
        ASSERT_EQ(q9test::RunCommand("pbmtog3 -reversebits -nofixedwidth " + q9test::ShellQuote(dir.File("in.pbm")) +
                                     " > " + q9test::ShellQuote(fax) + " 2>/dev/null"),
                  0);
        RgbPixels expected = q9test::ReadPnm(dir.File("in.pbm"));

        ImageHolder image(q9_ReadImageFile(fax.c_str()));
        if (width > 1728 && width != 2048 && width != 2432) {
            // Lines longer than the 1728 pixels such a page is taken to have.
            EXPECT_FALSE(image);
            EXPECT_EQ(q9_GetErrorInfo(), uint32_t(Q9_ERROR_FORMAT));
            continue;
        }
        ASSERT_TRUE(image) << q9_GetErrorInfo();
        q9::ImageRecord record = q9test::RecordOf(image.get());
        const uint32_t pageWidth = width == 1000 ? 1728 : width;
        EXPECT_EQ(record.width, pageWidth);
        EXPECT_EQ(record.height, q9::FAX_PAGE_ROWS);
        EXPECT_EQ(record.kind, IMAGE_BW);
        EXPECT_EQ(record.colorCount, 2u);
        EXPECT_EQ(record.xResolution, 0);
        EXPECT_EQ(PageDifference(image.get(), expected, pageWidth), "");
    }
}

TEST(FaxRead, APageHoldsTheFirst2167LinesOfALongerFileAndNothingOfTheFormatState) {
    ImageHolder image(Page(IMAGE_BW, 864, 2200, false));
    q9test::TempDir dir;
    const std::string path = dir.File("long.fax");
    q9test::WriteFileBytes(path, DirectBytes(image.get()));
    ASSERT_FALSE(HasFailure());
    const uint32_t lastRead = q9_GetLastReadFormat();
    ImageHolder back(q9_ReadImageFile(path.c_str()));
    ASSERT_TRUE(back) << q9_GetErrorInfo();
    EXPECT_EQ(q9_GetLastReadFormat(), lastRead);
    RgbPixels expected = q9test::ToRgb(image.get());
    expected.height = q9::FAX_PAGE_ROWS;
    expected.rgb.resize(size_t(864) * q9::FAX_PAGE_ROWS * 3);
    RgbPixels ours = q9test::ToRgb(back.get());
    EXPECT_TRUE(ours == expected) << q9test::FirstDifference(ours, expected);
}

// Lines shorter than the page (a first line of 5 pixels makes a page 1728
// wide) end in an end-of-line code met inside the line, whatever the fill
// bits before it: here 0 to 8 of them, after a black run.
TEST(FaxRead, ShortLinesEndAtTheirEndOfLineWhateverFillPrecedesIt) {
    std::string bits = "000000000001";  // the end-of-line code that starts the page
    const uint32_t lines = 9;
    for (uint32_t fill = 0; fill < lines; ++fill)
        bits +=
            "0111"
            "10" +
            std::string(fill, '0') + "000000000001";  // white 2, black 3
    std::vector<uint8_t> file((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1') file[i / 8] |= uint8_t(1u << (i % 8));  // least significant bit first
    q9test::TempDir dir;
    const std::string path = dir.File("short.fax");
    q9test::WriteFileBytes(path, file);

    ImageHolder image(q9_ReadImageFile(path.c_str()));
    ASSERT_TRUE(image) << "error " << q9_GetErrorInfo();
    RgbPixels expected;
    expected.width = 5;
    expected.height = lines;
    expected.rgb.assign(5 * lines * 3, 255);
    for (uint32_t y = 0; y < lines; ++y) std::memset(&expected.rgb[(y * 5 + 2) * 3], 0, 9);
    EXPECT_EQ(PageDifference(image.get(), expected, 1728), "");
}

// A fax file embedded in a larger one is read from its offset, through a path or the caller's handle.
TEST(FaxRead, EmbeddedPagesAreReadFromTheirOffset) {
    ImageHolder image(Page(IMAGE_BW, 1216, 30, true));
    const std::vector<uint8_t> page = DirectBytes(image.get());
    ASSERT_FALSE(HasFailure());
    std::vector<uint8_t> file(700, 0x5A);
    file.insert(file.end(), page.begin(), page.end());
    q9test::TempDir dir;
    const std::string path = dir.File("embedded.bin");
    q9test::WriteFileBytes(path, file);
    RgbPixels expected = OnPage(q9test::ToRgb(image.get()), 1216, q9::FAX_PAGE_ROWS);

    ImageHolder byPath(q9_ReadEmbeddedImageFile(path.c_str(), 0, 700, FORMAT_FAX));
    ASSERT_TRUE(byPath);
    EXPECT_TRUE(q9test::ToRgb(byPath.get()) == expected);
    HANDLE handle =
        CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    ImageHolder byHandle(q9_ReadEmbeddedImageFile(nullptr, handle, 700, FORMAT_FAX));
    ASSERT_TRUE(byHandle);
    EXPECT_TRUE(q9test::ToRgb(byHandle.get()) == expected);
    EXPECT_TRUE(CloseHandle(handle)) << "the caller's handle was closed";
}

std::vector<uint8_t> ValidPage() {
    ImageHolder image(Page(IMAGE_BW, 1728, 20, false));
    return DirectBytes(image.get());
}

TEST(FaxRead, DataThatDoesNotStartWithAnEndOfLineOrBreaksOffIsRefused) {
    const std::vector<uint8_t> valid = ValidPage();
    // Inside a line, 40 zero bits (no code and no end-of-line), then more data.
    const size_t middle = valid.size() / 2;
    std::vector<uint8_t> brokenLine(valid.begin(), valid.begin() + middle);
    brokenLine.insert(brokenLine.end(), 5, 0x00);
    brokenLine.insert(brokenLine.end(), valid.begin() + middle, valid.end());
    std::vector<uint8_t> tooFewZeros = valid;
    tooFewZeros[1] = 0x01;  // read least significant bit first: the 1 right after eight 0 bits
    struct {
        const char *name;
        std::vector<uint8_t> bytes;
        uint32_t status;
    } cases[] = {
        {"empty", {}, q9::CODEC_BAD_FORMAT},
        {"first byte not 0", {0x01, 0x80, 0xB2, 0x59}, q9::CODEC_BAD_FORMAT},
        {"no 1 bit in bytes 1 and 2", {0x00, 0x00, 0x00, 0x80, 0xB2}, q9::CODEC_BAD_FORMAT},
        {"too few 0 bits before the 1", tooFewZeros, q9::CODEC_BAD_FORMAT},
        {"an end-of-line code and nothing else", {0x00, 0x80}, q9::CODEC_BAD_FORMAT},
        {"a line broken by bad codes", brokenLine, q9::CODEC_DECODE_FAILED},
    };
    q9test::TempDir dir;
    for (const auto &c : cases) {
        const std::string path = dir.File("bad.fax");
        q9test::WriteFileBytes(path, c.bytes);
        q9::ImageRecord record{};
        RGBQUAD palette[256];
        uint32_t status = 0;
        EXPECT_EQ(q9::ReadFax(path.c_str(), 0, 0, &record, palette, &status), HGLOBAL(0)) << c.name;
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_FALSE(ImageHolder(q9_ReadImageFile(path.c_str())));
        EXPECT_EQ(q9_GetErrorInfo(), uint32_t(Q9_ERROR_FORMAT)) << c.name;
    }
}

TEST(FaxWrite, ImagesOfOtherThanTwoColoursAreRefusedBeforeAFileIsMade) {
    q9test::TempDir dir;
    ImageHolder colour(q9test::MakeImage(IMAGE_CMAP256, 8, 2, [](uint32_t x, uint32_t) { return x; }));
    ImageHolder rgb(q9test::MakeImage(IMAGE_RGB, 8, 2, q9test::PhotoPixel));
    for (ImageHandle image : {colour.get(), rgb.get()}) {
        uint32_t bytes = 99;
        EXPECT_EQ(WriteDirect(image, dir.File("no.fax"), &bytes), q9::CODEC_BAD_FORMAT);
        EXPECT_EQ(bytes, 99u);
        EXPECT_TRUE(q9test::ReadFileBytes(dir.File("no.fax")).empty());
    }
    // The embedded write has no fax writer.
    ImageHolder page(Page(IMAGE_BW, 64, 2, false));
    uint32_t pageOut = 0;
    EXPECT_EQ(q9_WriteEmbeddedImageFile(page.get(), dir.File("no.fax").c_str(), 0, 0, FAX_TYPE, &pageOut),
              uint32_t(Q9_ERROR_FORMAT));
}

TEST(FaxFaults, FailedReadsAndWritesLeaveNoBlockAndNoOpenFile) {
    q9test::TempDir dir;
    const std::string path = dir.File("sweep.fax");
    ImageHolder image(Page(IMAGE_BW, 864, 20, true));
    q9test::WriteSweep write;
    write.write = [&] { return q9_WriteImageFile(image.get(), path.c_str(), FAX_TYPE); };
    write.removeFirst = {path};
    q9test::SweepWriteFaults(write, q9test::WriteFaultKinds());
    std::remove(path.c_str());
    ASSERT_EQ(q9_WriteImageFile(image.get(), path.c_str(), FAX_TYPE), 0u);
    {
        ImageHolder back(q9_ReadImageFile(path.c_str()));
        ASSERT_TRUE(back);
        EXPECT_EQ(PageDifference(back.get(), q9test::ToRgb(image.get()), 864), "");
    }
    // The reader itself: a new image record is the dispatcher's business.  A
    // failed read of the data fails the page (only a file that simply ends
    // leaves zeros); code tables that cannot be had are out of memory.
    q9test::FaultStatuses statuses = q9test::CommonReadStatuses({q9::CODEC_SHORT_READ});
    statuses[Q9WIN_FAULT_LOCK].insert(q9::CODEC_NO_MEMORY);
    q9test::SweepReaderFaults(
        [&](q9::ImageRecord *staging, RGBQUAD *palette, uint32_t *status) {
            return q9::ReadFax(path.c_str(), 0, 0, staging, palette, status);
        },
        statuses);
}

}  // namespace
