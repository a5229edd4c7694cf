// Why a read or write failed: the reason each reader gives for its main
// refusals, the pixel limit every reader passes before its pixel block, and
// the call that hands the reason out.
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "formats/tiff/tiff_tags.h"
#include "q9test.h"

namespace {

using q9test::ImageHolder;
using q9test::TempDir;

// Reads the reason left by the latest library read or write, so it must run before the next one
// replaces it. Reading does not clear it, which lets a check compare the reason and then print it
// too. A text of 300 characters or more would come back cut.
std::string Reason() {
    char text[300];
    q9_GetErrorReason(text, sizeof text);
    return text;
}

// Q9_MAX_PIXELS for the length of a scope.
struct PixelLimit {
    // The library sees the limit through the environment, so the object must exist before the read
    // it is meant to affect.
    explicit PixelLimit(uint64_t pixels) { setenv("Q9_MAX_PIXELS", std::to_string(pixels).c_str(), 1); }
    // Removes the variable rather than restoring an earlier value, so these scopes must not nest:
    // the end of an inner one would also end the outer limit.
    ~PixelLimit() { unsetenv("Q9_MAX_PIXELS"); }
};

// A small file of the format, written by the library itself.
struct Written {
    // Serves both as the key Format() looks up and as the file suffix, from which q9_ReadImageFile
    // picks its reader.
    const char *extension;
    uint32_t format, depth, kind, width, height;
};

// The damage done to these samples depends on their shape: the BMP and PCX cases, for example,
// count on a 256-entry palette. Changing a kind or depth here can therefore change which refusal a
// case reaches.
const Written FORMATS[] = {
    {"bmp", FORMAT_BMP, DEPTH_CMAP256, IMAGE_CMAP256, 40, 30},
    {"tga", FORMAT_TGA, DEPTH_CMAP256, IMAGE_CMAP256, 40, 30},
    {"pcx", FORMAT_PCX, DEPTH_CMAP256, IMAGE_CMAP256, 40, 30},
    {"gif", FORMAT_GIF, DEPTH_CMAP256, IMAGE_CMAP256, 40, 30},
    {"tif", FORMAT_TIF, DEPTH_GRAY8, IMAGE_GRAY, 40, 30},
    {"jpg", FORMAT_JPG, DEPTH_RGB24, IMAGE_RGB, 40, 30},
    {"fax", FORMAT_FAX, DEPTH_BW, IMAGE_BW, 1728, 2167},  // a fax page is always this size
};

// Leaves sample.<extension> in the directory as well as returning its bytes. A second call for the
// same format overwrites that file.
std::vector<uint8_t> WriteSample(const TempDir &dir, const Written &w) {
    ImageHolder image(q9test::MakeImage(w.kind, w.width, w.height, [&](uint32_t x, uint32_t y) {
        // Palette and gray samples get a slanted ramp that wraps at 256: pixel (39, 29) is 273 +
        // 87 = 360, stored as 104.
        return w.kind == IMAGE_RGB  ? q9test::PhotoPixel(x, y)
               : w.kind == IMAGE_BW ? q9test::TextPixel(x, y)
                                    : (x * 7 + y * 3) & 0xFF;
    }));
    std::string path = dir.File(std::string("sample.") + w.extension);
    // ASSERT_EQ cannot be used in a function that returns a value, so a failed write is recorded
    // here and the function carries on.
    EXPECT_EQ(q9_WriteImageFile(image.get(), path.c_str(), Q9_FILE_TYPE(w.format, w.depth)), 0u) << w.extension;
    return q9test::ReadFileBytes(path);
}

const Written &Format(const char *extension) {
    for (const Written &w : FORMATS)
        if (!std::strcmp(w.extension, extension)) return w;
    // An extension not in the table gets the BMP entry without a test failure, so callers must
    // pass a listed one.
    return FORMATS[0];
}

// Does no bounds check: at + 1 must lie inside the vector.
uint16_t Le16(const std::vector<uint8_t> &b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
uint32_t Le32(const std::vector<uint8_t> &b, size_t at) {
    // The high half is widened before the shift, so a value with its top bit set does not shift
    // into the sign of an int.
    return uint32_t(Le16(b, at)) | uint32_t(Le16(b, at + 2)) << 16;
}

// Sets the first value of a TIFF tag of the first directory (little-endian files).
void SetTiffTag(std::vector<uint8_t> &b, uint16_t tag, uint16_t value) {
    // A TIFF header holds the offset of its first directory at byte 4. The directory is a 2-byte
    // count followed by entries of 12 bytes each.
    uint32_t ifd = Le32(b, 4);
    uint16_t count = Le16(b, ifd);
    for (uint32_t i = 0; i < count; ++i) {
        // With the directory at 8, the entry with i = 3 starts at 8 + 2 + 36 = 46.
        size_t entry = ifd + 2 + i * 12;
        if (Le16(b, entry) != tag) continue;
        // The value field follows the tag (2 bytes), type (2) and count (4). Only its low two
        // bytes are replaced, so the upper half of a 4-byte value stays as it was.
        b[entry + 8] = uint8_t(value);
        b[entry + 9] = uint8_t(value >> 8);
        return;
    }
    ADD_FAILURE() << "no tag " << tag;
}

TEST(RefusalReasons, EachReaderSaysWhyItRefusesAFile) {
    TempDir dir;
    using Change = void (*)(std::vector<uint8_t> &);
    struct Case {
        const char *extension;
        const char *what;
        // A plain function pointer, so the lambdas in the table can capture nothing and must work
        // from the bytes alone.
        Change change;
        uint32_t error;
        const char *reason;  // the reason starts with this
    } cases[] = {
        {"bmp", "not the format", [](std::vector<uint8_t> &b) { b[0] = 'X'; }, 3,
         "not a BMP file: it does not start with 'BM'"},
        {"bmp", "a compression it lacks", [](std::vector<uint8_t> &b) { b[30] = 5; }, 3,
         "BMP with PNG (or OS/2 24-bit run-length) compression (5) is not supported"},
        {"bmp", "OS/2 Huffman 1-D on one bit",
         [](std::vector<uint8_t> &b) {
             b[14] = 64, b[28] = 1, b[30] = 3;  // an OS/2 2.x header of 64 bytes, 1 bit, compression 3
         },
         3, "BMP with OS/2 Huffman 1-D compression (3) is not supported"},
        {"bmp", "pixels inside the colour table", [](std::vector<uint8_t> &b) { b[10] = 54, b[11] = 0; }, 3,
         "damaged: the BMP pixel data offset 54 points inside its colour table of 256 entries"},
        {"tga", "a depth its type lacks", [](std::vector<uint8_t> &b) { b[16] = 16; }, 3,
         "colour-mapped Targa with 16 bits per pixel is not supported"},
        {"tga", "rows cut off", [](std::vector<uint8_t> &b) { b.resize(b.size() - 600); }, 65535,
         "damaged: the file holds "},
        {"pcx", "a layout it lacks", [](std::vector<uint8_t> &b) { b[3] = 2, b[65] = 4; }, 3,
         "PCX with 2 bits per pixel in 4 planes is not supported"},
        {"pcx", "no palette at its end", [](std::vector<uint8_t> &b) { b[b.size() - 769] = 0; }, 3,
         "damaged: no 256-colour palette 769 bytes before the end of the PCX image"},
        {"gif", "not the format", [](std::vector<uint8_t> &b) { b[4] = '8'; }, 3,
         "not a GIF file: it does not start with GIF87a or GIF89a"},
        {"gif", "cut in its screen descriptor", [](std::vector<uint8_t> &b) { b.resize(9); }, 3,
         "damaged: the file ends inside the GIF screen descriptor"},
        {"tif", "a compression it lacks",
         [](std::vector<uint8_t> &b) { SetTiffTag(b, q9::tiff::TAG_COMPRESSION, q9::tiff::COMPRESSION_JPEG); }, 3,
         "TIFF with JPEG compression (7) is not supported"},
        {"tif", "a version that is not TIFF's (43 is BigTIFF's)", [](std::vector<uint8_t> &b) { b[2] = 44; }, 3,
         "not a TIFF file: its version is 44, not 42 or 43"},
        {"jpg", "not the format",
         [](std::vector<uint8_t> &b) {
             b.assign({'h', 'e', 'l', 'l', 'o'});
         },
         3, "not a JPEG file: it does not start with a start-of-image marker"},
        {"jpg", "a precision the codec lacks",
         [](std::vector<uint8_t> &b) {
             // Walks the JPEG segments from just after the 2-byte start marker. Each has a 2-byte
             // marker and a big-endian length that counts itself but not the marker, so a segment
             // at 2 with length 16 leads to 2 + 2 + 16 = 20. The bound keeps the reads up to i + 4
             // inside the file.
             for (size_t i = 2; i + 4 < b.size(); i += 2 + (b[i + 2] << 8 | b[i + 3]))
                 if (b[i] == 0xFF && b[i + 1] == 0xC0) {
                     // The precision is the first byte after the frame header's length.
                     b[i + 4] = 3;  // 3 bits per sample
                     return;
                 }
             ADD_FAILURE() << "no frame";
         },
         3, "cannot decode the JPEG data: Unsupported JPEG data precision 3"},
        {"fax", "not the format", [](std::vector<uint8_t> &b) { b[0] = 0xFF; }, 3,
         "not a fax page: it does not start with an end-of-line code"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.extension) + ": " + c.what);
        // Each case starts from a newly written sample, so changes never add up from one case to
        // the next.
        std::vector<uint8_t> bytes = WriteSample(dir, Format(c.extension));
        c.change(bytes);
        std::string path = dir.File(std::string("refused.") + c.extension);
        q9test::WriteFileBytes(path, bytes);
        EXPECT_EQ(q9_ReadImageFile(path.c_str()), 0u);
        EXPECT_EQ(q9_GetErrorInfo(), c.error);
        // rfind with position 0 can match only at the start, which makes this a test for a prefix.
        EXPECT_EQ(Reason().rfind(c.reason, 0), 0u) << Reason();
    }
    // A DCX page that is not there, read at a page number.
    ImageHolder page(q9test::MakeImage(IMAGE_BW, 16, 8, q9test::TextPixel));
    std::string dcx = dir.File("pages.dcx");
    uint32_t index = 0;
    ASSERT_EQ(q9_WriteEmbeddedImageFile(page.get(), dcx.c_str(), 0, 0, Q9_FILE_TYPE(FORMAT_DCX, DEPTH_BW), &index), 0u);
    // The format is passed as an argument here, and the file holds just the one page written
    // above.
    EXPECT_EQ(q9_ReadEmbeddedImageFile(dcx.c_str(), 0, 5, FORMAT_DCX), 0u);
    EXPECT_EQ(Reason(), "the DCX file has no page 5: it holds 1");
}

// Every reader, the fax page and GD1's fixed size among them, refuses an
// image of one pixel more than the limit allows and reads one at the limit.
// A read or write that fails for want of memory says so, whichever block of
// whichever reader or writer it was.
TEST(RefusalReasons, EveryReadAndWriteThatRunsOutOfMemorySaysWhy) {
    TempDir dir;
    for (const Written &w : FORMATS) {
        SCOPED_TRACE(w.extension);
        std::vector<uint8_t> bytes = WriteSample(dir, w);
        const std::string path = dir.File(std::string("sample.") + w.extension);
        // Read once with no fault set, so that the sweeps start from a file known to load and an
        // image known to be good.
        ImageHolder image(q9_ReadImageFile(path.c_str()));
        ASSERT_TRUE(image);
        const std::string out = dir.File(std::string("out.") + w.extension);
        for (int kind : {Q9WIN_FAULT_ALLOC, Q9WIN_FAULT_LOCK}) {
            SCOPED_TRACE(kind == Q9WIN_FAULT_ALLOC ? "allocation" : "lock");
            int fired = q9test::SweepFaults(kind, [&] {
                // A read may survive a fault, so only one that returns no image owes a reason. An
                // image that does come back is destroyed at once, as the callback may run many
                // times.
                ImageHandle read = q9_ReadImageFile(path.c_str());
                if (read)
                    q9_DestroyImage(read);
                else
                    EXPECT_NE(Reason(), "") << "read failed with error " << q9_GetErrorInfo();
            });
            // Had no fault fired, the checks inside the callback would have shown nothing.
            EXPECT_GT(fired, 0);
            q9test::SweepFaults(kind, [&] {
                uint32_t error = q9_WriteImageFile(image.get(), out.c_str(), Q9_FILE_TYPE(w.format, w.depth));
                if (error) {
                    EXPECT_NE(Reason(), "") << "write failed with error " << error;
                }
            });
        }
    }
}

// Reads the same file on both sides of the boundary: 40 x 30 is refused at a limit of 1199 and
// read at 1200, and the fax page of 3744576 pixels is refused at 3744575.
TEST(RefusalReasons, ThePixelLimitHoldsForEveryReader) {
    TempDir dir;
    for (const Written &w : FORMATS) {
        SCOPED_TRACE(w.extension);
        std::string path = dir.File(std::string("limit.") + w.extension);
        q9test::WriteFileBytes(path, WriteSample(dir, w));
        const uint64_t pixels = uint64_t(w.width) * w.height;
        {
            // The enclosing block ends this limit before the next one is set.
            PixelLimit limit(pixels - 1);
            EXPECT_EQ(q9_ReadImageFile(path.c_str()), 0u);
            EXPECT_EQ(q9_GetErrorInfo(), uint32_t(Q9_ERROR_FORMAT));
            EXPECT_EQ(Reason(), "over the limits: " + std::to_string(w.width) + " x " + std::to_string(w.height) +
                                    " pixels is more than the " + std::to_string(pixels - 1) +
                                    " one image may have; Q9_MAX_PIXELS or --max-pixels raise the limit");
        }
        PixelLimit limit(pixels);
        ImageHolder image(q9_ReadImageFile(path.c_str()));
        EXPECT_TRUE(image) << Reason();
        // The successful read must also have cleared the reason left by the refusal above.
        EXPECT_EQ(Reason(), "");
    }
    std::string gd1 = dir.File("scan.gd1");
    // GD1 is not in FORMATS, so its file is made by hand: 128 bytes, then one byte for each of 256
    // x 255 = 65280 pixels.
    q9test::WriteFileBytes(gd1, std::vector<uint8_t>(128 + 256 * 255, 7));
    PixelLimit limit(256 * 255 - 1);
    EXPECT_EQ(q9_ReadImageFile(gd1.c_str()), 0u);
    EXPECT_EQ(Reason().rfind("over the limits: 256 x 255 pixels", 0), 0u) << Reason();
}

// Without Q9_MAX_PIXELS, 2^28 pixels; a value that is not a positive whole
// number leaves that default.  A 32-byte file declaring 16384 x 16385
// bilevel pixels is refused as over the limits before anything else.
TEST(RefusalReasons, TheDefaultLimitIsTwoToTheTwentyEighthPixels) {
    TempDir dir;
    // The width bytes 00 40 are 16384 and the height bytes 01 40 are 16385, which makes 268451840
    // pixels, one row more than 2^28. The pixel offset of 32 equals the file's length, so no row
    // data is present.
    std::vector<uint8_t> bytes = {'B', 'M',  0,    0,    0,    0, 0, 0, 0, 0, 32, 0, 0, 0,   12, 0, 0,
                                  0,   0x00, 0x40, 0x01, 0x40, 1, 0, 1, 0, 0, 0,  0, 0, 255, 255};  // OS/2 1.x, 1 bit
    std::string path = dir.File("huge.bmp");
    q9test::WriteFileBytes(path, bytes);
    // The null entry stands for the variable not being set at all.
    const char *const settings[] = {"", "0", "-5", "12x", nullptr};
    for (const char *setting : settings) {
        SCOPED_TRACE(setting ? setting : "(unset)");
        if (setting) setenv("Q9_MAX_PIXELS", setting, 1);
        EXPECT_EQ(q9_ReadImageFile(path.c_str()), 0u);
        // Cleared on each pass, so the null entry really runs without the variable.
        unsetenv("Q9_MAX_PIXELS");
        EXPECT_EQ(Reason().rfind("over the limits: 16384 x 16385 pixels is more than the 268435456 ", 0), 0u)
            << Reason();
    }
    // Past the limit, the file is judged as it is: it holds almost none of its rows.
    PixelLimit limit(uint64_t(1) << 30);
    EXPECT_EQ(q9_ReadImageFile(path.c_str()), 0u);
    // A row of 16384 one-bit pixels takes 2048 bytes, already a multiple of 4, and 2048 x 16385 =
    // 33556480.
    EXPECT_EQ(Reason().rfind("damaged: the file holds 0 of the 33556480 bytes", 0), 0u) << Reason();
}

TEST(RefusalReasons, TheReasonIsCopiedWholeOrCutAndEachCallStartsAfresh) {
    TempDir dir;
    std::string missing = dir.File("missing.bmp");
    EXPECT_EQ(q9_ReadImageFile(missing.c_str()), 0u);
    const std::string whole = "cannot open: no such file or directory";
    // The return value is the full length without the terminator, whatever the buffer size, so a
    // null buffer of size 0 serves to ask for the length.
    EXPECT_EQ(q9_GetErrorReason(nullptr, 0), whole.size());
    // Filled beforehand so that a stray write at size 0 would show.
    char small[7] = "xxxxxx";
    EXPECT_EQ(q9_GetErrorReason(small, 0), whole.size());
    EXPECT_STREQ(small, "xxxxxx");  // size 0: nothing written
    EXPECT_EQ(q9_GetErrorReason(small, sizeof small), whole.size());
    // Seven bytes hold six characters and the terminator.
    EXPECT_STREQ(small, "cannot");
    EXPECT_EQ(Reason(), whole);

    // A write says why too, and a successful read clears what came before.
    ImageHolder image(q9test::MakeImage(IMAGE_16COLOR, 8, 8, [](uint32_t x, uint32_t) { return x; }));
    EXPECT_EQ(q9_WriteImageFile(image.get(), dir.File("out.bmp").c_str(), Q9_FILE_TYPE(FORMAT_BMP, 99)), 3u);
    EXPECT_EQ(Reason(), "depth code 99 is not one a file can be written at");
    // An embedded JPEG write converts nothing, and the writer takes no 16-colour image.
    EXPECT_EQ(q9_WriteEmbeddedImageFile(image.get(), dir.File("out.jpg").c_str(), 0, 0,
                                        Q9_FILE_TYPE(FORMAT_JPG, DEPTH_RGB24), nullptr),
              3u);
    EXPECT_EQ(Reason(), "JPEG cannot be written at depth 22 from a 16-colour image");
    EXPECT_EQ(q9_WriteImageFile(image.get(), dir.File("out.bmp").c_str(), Q9_FILE_TYPE(FORMAT_BMP, DEPTH_CMAP16)), 0u);
    EXPECT_EQ(Reason(), "");
    // Fails on purpose, so that there is a reason for the successful read below to clear.
    EXPECT_EQ(q9_ReadImageFile(missing.c_str()), 0u);
    ImageHolder back(q9_ReadImageFile(dir.File("out.bmp").c_str()));
    ASSERT_TRUE(back);
    EXPECT_EQ(q9_GetErrorReason(nullptr, 0), 0u);
    EXPECT_EQ(q9_ReadImageFile(dir.File("out.xyz").c_str()), 0u);
    // No out.xyz was ever written, yet the reason names the extension, so the reader is chosen
    // before the file is opened. The extension is reported in capitals.
    EXPECT_EQ(Reason(), "no reader for the extension 'XYZ'");
}

// An image of no pixels (a TIFF without an ImageWidth reads as one) is
// refused by every write, which says so rather than blame the depth.
TEST(RefusalReasons, AnImageOfNoPixelsCannotBeWritten) {
    TempDir dir;
    std::vector<uint8_t> bytes = WriteSample(dir, Format("tif"));
    // Only the width changes. The height stays 30, which is why the message below says 0 x 30.
    SetTiffTag(bytes, q9::tiff::TAG_IMAGE_WIDTH, 0);
    const std::string path = dir.File("empty.tif");
    q9test::WriteFileBytes(path, bytes);
    ImageHolder empty(q9_ReadImageFile(path.c_str()));
    ASSERT_TRUE(empty) << Reason();
    ASSERT_EQ(q9_GetImageWidth(empty.get()), 0u);
    ASSERT_EQ(q9_GetImageHeight(empty.get()), 30u);
    const struct {
        const char *extension;
        uint32_t format, depth;
    } writes[] = {
        {"bmp", FORMAT_BMP, DEPTH_RGB24},   {"bmp", FORMAT_BMP, DEPTH_GRAY8},   {"tga", FORMAT_TGA, DEPTH_RGB24},
        {"pcx", FORMAT_PCX, DEPTH_CMAP256}, {"gif", FORMAT_GIF, DEPTH_CMAP256}, {"tif", FORMAT_TIF, DEPTH_RGB24},
        {"tif", FORMAT_TIF, DEPTH_BW_G4},   {"jpg", FORMAT_JPG, DEPTH_RGB24},   {"fax", FORMAT_FAX, DEPTH_BW},
        {"dcx", FORMAT_DCX, DEPTH_CMAP256}, {"tif", FORMAT_TIF, DEPTH_ASIS},
    };
    for (const auto &w : writes) {
        SCOPED_TRACE(std::string(w.extension) + " at depth " + std::to_string(w.depth));
        const std::string out = dir.File(std::string("out.") + w.extension);
        EXPECT_EQ(q9_WriteImageFile(empty.get(), out.c_str(), Q9_FILE_TYPE(w.format, w.depth)), 3u);
        // Searched for anywhere in the text, so a writer may put words of its own before it.
        EXPECT_NE(Reason().find("the image has no pixels (0 x 30)"), std::string::npos) << Reason();
        // access returns 0 when the file exists. Rows with the same extension share one output
        // name, so a file left by one write would fail the later ones too.
        EXPECT_NE(access(out.c_str(), F_OK), 0) << "a file was left behind";
    }
}

}  // namespace
