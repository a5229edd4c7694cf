// JPEG files through the codec library: reading and writing against djpeg
// and cjpeg, the reader's kinds, the corpus, and failures on every way out.
#include <sys/stat.h>

#include <fstream>

#include "codecs/jpeg/jpeg_codec_api.h"
#include "exports/lifecycle.h"
#include "fileio/codec_contract.h"
#include "formats/jpeg/jpeg.h"
#include "jpeg_helpers.h"

using namespace q9test;
using namespace jpegtest;

namespace {

constexpr uint32_t JPG_RGB = (FORMAT_JPG << 8) | DEPTH_RGB24;

bool Exists(const std::string &path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

ImageHandle MakePhoto(uint32_t width, uint32_t height) {
    return MakeImage(IMAGE_RGB, width, height, [](uint32_t x, uint32_t y) { return PhotoPixel(x, y); });
}

// A cjpeg-written copy of a photo of the given size; returns its path.
std::string CjpegPhoto(const TempDir &dir, uint32_t width, uint32_t height, const std::string &arguments,
                       bool grey = false) {
    ImageHolder photo(MakePhoto(width, height));
    std::string source = dir.File(grey ? "source.pgm" : "source.ppm"), out = dir.File("cjpeg.jpg");
    WritePnm(source, ToRgb(photo.get()), grey);
    EXPECT_EQ(RunCommand("cjpeg " + arguments + " -outfile " + ShellQuote(out) + " " + ShellQuote(source)), 0);
    return out;
}

TEST(JpegLibrary, IsLoadedAtTheFirstJpegCallWithBothExportsAndTheOptionDefaults) {
    // A restart unloads the library and puts the options back to their
    // defaults; the library is not loaded again until a JPEG call needs it.
    ASSERT_TRUE(q9::JpegLibraryReady());
    ASSERT_EQ(q9_SetJPEGOptions(5, 3, 41, 22, 62, 0, 0, 0), 0);
    q9::LibraryEntryPoint(q9::libraryState.moduleHandle, q9::DLL_PROCESS_DETACH, nullptr);
    EXPECT_FALSE(q9::jpegLibrary.available);
    EXPECT_EQ(q9::jpegLibrary.module, 0u);
    ASSERT_TRUE(q9::LibraryEntryPoint(q9::libraryState.moduleHandle, q9::DLL_PROCESS_ATTACH, nullptr));
    EXPECT_FALSE(q9::jpegLibrary.available);
    EXPECT_EQ(q9::jpegLibrary.module, 0u);
    int32_t o[8];
    q9_GetJPEGOptions(&o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], &o[7]);
    EXPECT_EQ(std::vector<int32_t>(o, o + 8), (std::vector<int32_t>{30, 2, 42, 21, 61, 0, 0, 0}));

    // The first JPEG read loads it; the error mode is the application's again afterwards.
    UINT applicationMode = SetErrorMode(0x4321);
    TempDir dir;
    ImageHolder photo(q9_ReadImageFile(CjpegPhoto(dir, 8, 8, "").c_str()));
    EXPECT_TRUE(photo);
    EXPECT_EQ(SetErrorMode(applicationMode), 0x4321u);
    ASSERT_TRUE(q9::jpegLibrary.available);
    EXPECT_NE(GetProcAddress(q9::jpegLibrary.module, "ReadJPEGFile"), nullptr);
    EXPECT_NE(GetProcAddress(q9::jpegLibrary.module, "WriteJPEGFile"), nullptr);
}

// The module loader maps any spelling of the name to the one loaded module
// and counts loads; a name that is a path is not searched for.
TEST(JpegLibrary, TheModuleNameIsCaseBlindAndLoadsAreCounted) {
    ASSERT_TRUE(q9::JpegLibraryReady());
    HMODULE again = LoadLibraryA("merjpg32.dll");
    EXPECT_EQ(again, q9::jpegLibrary.module);
    EXPECT_TRUE(FreeLibrary(again));
    EXPECT_NE(GetProcAddress(q9::jpegLibrary.module, "ReadJPEGFile"), nullptr);      // still loaded
    EXPECT_EQ(GetProcAddress(q9::jpegLibrary.module, "jpeg_read_header"), nullptr);  // only the two exports
    for (const char *name : {"../lib/MERJPG32.DLL", "NOSUCHCODEC.DLL", ".DLL", ""})
        EXPECT_EQ(LoadLibraryA(name), 0u) << name;
}

TEST(JpegLibrary, AModuleWithoutTheExportsGivesTheDocumentedStatuses) {
    TempDir dir;
    std::string path = CjpegPhoto(dir, 8, 8, "");
    ASSERT_TRUE(q9::JpegLibraryReady());
    HMODULE real = q9::jpegLibrary.module;
    q9::jpegLibrary.module = q9win_RegisterModule("Q9IMG32.DLL");  // loaded, but exports nothing
    q9::ImageRecord staging{};
    RGBQUAD palette[256];
    uint32_t status = 0xABCD0000u;
    EXPECT_EQ(q9::ReadJpg(path.c_str(), &staging, palette, &status), 0u);
    EXPECT_EQ(status, 0xABCD0000u | q9::CODEC_BAD_FORMAT);  // only the low 16 bits are written

    ImageHolder photo(MakePhoto(8, 8));
    q9::ImageRecord record = RecordOf(photo.get());
    EXPECT_EQ(q9::WriteJpg(dir.File("out.jpg").c_str(), &record, palette), uint32_t(q9::CODEC_DECODE_FAILED));
    q9::jpegLibrary.module = real;
    EXPECT_FALSE(Exists(dir.File("out.jpg")));
}

// Files we write decode in djpeg to the pixels we read back in RGB mode, and
// are byte for byte what cjpeg makes of the same pixels with the settings the
// options stand for: option 1 is 101 - quality, option 2 the writer mode.
TEST(JpegWrite, FilesMatchCjpegAndReadBackAsDjpegDecodesThem) {
    ASSERT_TRUE(HaveTool("djpeg") && HaveTool("cjpeg"));
    struct Case {
        uint32_t width, height;
        int32_t level, mode, writeColour;
        const char *cjpegArguments;
        int frameMarker, components;
    } cases[] = {
        {1, 1, 30, 2, 61, "-quality 71 -optimize", 0xC0, 3},
        {37, 21, 30, 1, 61, "-quality 71", 0xC0, 3},
        {64, 48, 1, 2, 61, "-quality 100 -optimize", 0xC0, 3},
        {33, 65, 99, 1, 61, "-quality 2 -baseline", 0xC0, 3},
        {50, 40, 25, 3, 61, "-quality 76 -progressive", 0xC2, 3},
        {45, 30, 30, 2, 62, "-quality 71 -optimize -grayscale", 0xC0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.cjpegArguments);
        TempDir dir;
        ImageHolder photo(MakePhoto(c.width, c.height));
        std::string ours = dir.File("ours.jpg"), theirs = dir.File("theirs.jpg"), source = dir.File("in.ppm");
        {
            JpegOptions options(c.level, c.mode, 41, 21, c.writeColour);
            ASSERT_EQ(q9_WriteImageFile(photo.get(), ours.c_str(), JPG_RGB), 0u);
            ImageHolder back(q9_ReadImageFile(ours.c_str()));
            ASSERT_TRUE(back);
            RgbPixels djpeg = Djpeg(ours);
            EXPECT_EQ(FirstDifference(ToRgb(back.get()), djpeg), "");
        }
        WritePnm(source, ToRgb(photo.get()), false);
        ASSERT_EQ(RunCommand("cjpeg " + std::string(c.cjpegArguments) + " -outfile " + ShellQuote(theirs) + " " +
                             ShellQuote(source)),
                  0);
        std::vector<uint8_t> ourBytes = ReadFileBytes(ours);
        EXPECT_TRUE(ourBytes == ReadFileBytes(theirs));
        EXPECT_EQ(FrameOf(ourBytes).marker, c.frameMarker);
        EXPECT_EQ(FrameOf(ourBytes).components, c.components);
    }
}

// Palette and grey images go through their palette; option 5 chooses a
// colour or grey file (by default a grey image is written in colour).
TEST(JpegWrite, PaletteAndGreyImagesAreWrittenThroughTheirPaletteInTheChosenColour) {
    std::vector<RGBQUAD> palette(256);
    for (int i = 0; i < 256; ++i) palette[i] = RGBQUAD{uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 3), 0};
    auto index = [](uint32_t x, uint32_t y) { return (x * 5 + y * 3) & 0xFF; };
    struct Case {
        uint32_t kind;
        int32_t writeColour;
        int components;
        // clang-format off
    } cases[] = {
        {IMAGE_CMAP256, 61, 3}, {IMAGE_CMAP256, 62, 1}, {IMAGE_GRAY, 61, 3}, {IMAGE_GRAY, 62, 1},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " option 5 = " + std::to_string(c.writeColour));
        TempDir dir;
        ImageHolder image(c.kind == IMAGE_GRAY ? MakeImage(IMAGE_GRAY, 40, 24, index)
                                               : MakeImage(IMAGE_CMAP256, 40, 24, index, palette));
        RgbPixels expected = ToRgb(image.get());
        std::string ours = dir.File("ours.jpg"), theirs = dir.File("theirs.jpg");
        JpegOptions options(30, 2, 41, 21, c.writeColour);
        ASSERT_EQ(q9_WriteEmbeddedImageFile(image.get(), ours.c_str(), 0, 0, JPG_RGB, nullptr), 0u);
        std::vector<uint8_t> bytes = ReadFileBytes(ours);
        EXPECT_EQ(FrameOf(bytes).components, c.components);
        // The same file as cjpeg makes from the pixels the palette gives (grey
        // from a grey file; the luminance of a colour palette).
        bool grey = c.components == 1;
        if (grey && c.kind == IMAGE_CMAP256) {
            for (size_t i = 0; i < expected.rgb.size(); i += 3) {
                unsigned r = expected.rgb[i], g = expected.rgb[i + 1], b = expected.rgb[i + 2];
                expected.rgb[i] = uint8_t((r * 19595u + g * 38470u + b * 7471u + 32768u) >> 16);
            }
        }
        WritePnm(dir.File("in.pnm"), expected, grey);
        ASSERT_EQ(RunCommand("cjpeg -quality 71 -optimize -outfile " + ShellQuote(theirs) + " " +
                             ShellQuote(dir.File("in.pnm"))),
                  0);
        EXPECT_TRUE(bytes == ReadFileBytes(theirs));
    }
}

TEST(JpegWrite, SixteenColourAndBilevelImagesAreRefusedBeforeAnyFileIsMade) {
    TempDir dir;
    for (uint32_t kind : {uint32_t(IMAGE_16COLOR), uint32_t(IMAGE_BW)}) {
        ImageHolder image(MakeImage(kind, 16, 8, [](uint32_t x, uint32_t y) { return (x + y) & 1; }));
        std::string path = dir.File("refused.jpg");
        EXPECT_EQ(q9_WriteEmbeddedImageFile(image.get(), path.c_str(), 0, 0, JPG_RGB, nullptr), 3u) << kind;
        EXPECT_FALSE(Exists(path)) << kind;
    }
}

// Files cjpeg writes read to djpeg's pixels: RGB mode as djpeg decodes,
// palette mode as djpeg quantizes to 256 colours, grey as djpeg's grey.
TEST(JpegRead, KindsFollowOptionsThreeAndFourAndMatchDjpeg) {
    ASSERT_TRUE(HaveTool("djpeg") && HaveTool("cjpeg"));
    TempDir dir;
    std::string colour = CjpegPhoto(dir, 61, 45, "-quality 85 -sample 2x2");
    struct Case {
        int32_t readKind, readColour;
        uint32_t kind, lastRead;
        const char *djpegArguments;
    } cases[] = {
        {41, 21, IMAGE_RGB, 10 * 256 + 22, ""},
        {42, 21, IMAGE_CMAP256, 10 * 256 + 11, "-colors 256"},
        {43, 22, IMAGE_GRAY, 10 * 256 + 2, "-grayscale"},
        {41, 22, IMAGE_GRAY, 10 * 256 + 2, "-grayscale"},      // option 4 wins over option 3
        {43, 21, IMAGE_CMAP256, 10 * 256 + 11, "-grayscale"},  // grey levels labelled as a palette image
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.readKind) + "/" + std::to_string(c.readColour));
        ImageHolder image(ReadWith(colour, c.readKind, c.readColour));
        ASSERT_TRUE(image);
        EXPECT_EQ(q9_GetErrorInfo(), 0u);
        EXPECT_EQ(q9_GetLastReadFormat(), c.lastRead);
        q9::ImageRecord record = RecordOf(image.get());
        EXPECT_EQ(record.kind, c.kind);
        EXPECT_EQ(record.colorCount, c.kind == IMAGE_RGB ? 0u : 256u);
        EXPECT_EQ(record.rowBytes, c.kind == IMAGE_RGB ? 184u : 64u);
        EXPECT_EQ(FirstDifference(ToRgb(image.get()), Djpeg(colour, c.djpegArguments)), "");
    }
}

TEST(JpegRead, DefaultOptionsGiveAPaletteImageWithTheLibrarysPalette) {
    TempDir dir;
    std::string path = CjpegPhoto(dir, 30, 20, "");
    ImageHolder image(q9_ReadImageFile(path.c_str()));
    ASSERT_TRUE(image);
    EXPECT_EQ(q9_GetLastReadFormat(), 10u * 256 + 11);
    q9::ImageRecord record = RecordOf(image.get());
    EXPECT_EQ(record.kind, IMAGE_CMAP256);
    EXPECT_EQ(record.paletteState, q9::PALETTE_OWN);
    // The palette is the library's own: colours of the photo, not the default palette.
    EXPECT_EQ(FirstDifference(ToRgb(image.get()), Djpeg(path, "-colors 256")), "");
}

// An APP1 segment holding an EXIF directory with the X and Y resolution
// (RATIONAL numerator / denominator) and, unless unit is 0, the unit.
std::vector<uint8_t> ExifSegment(bool bigEndian, uint32_t x, uint32_t xDenominator, uint32_t y, uint16_t unit) {
    std::vector<uint8_t> tiff;
    auto put16 = [&](uint32_t v) {
        uint8_t a = uint8_t(v), b = uint8_t(v >> 8);
        tiff.push_back(bigEndian ? b : a);
        tiff.push_back(bigEndian ? a : b);
    };
    auto put32 = [&](uint32_t v) {
        if (bigEndian)
            put16(v >> 16), put16(v & 0xFFFF);
        else
            put16(v & 0xFFFF), put16(v >> 16);
    };
    const uint16_t entries = unit ? 3 : 2;
    const uint32_t rationals = 8 + 2 + 12 * entries + 4;
    tiff.push_back(bigEndian ? 'M' : 'I'), tiff.push_back(bigEndian ? 'M' : 'I');
    put16(42), put32(8), put16(entries);
    put16(282), put16(5), put32(1), put32(rationals);
    put16(283), put16(5), put32(1), put32(rationals + 8);
    if (unit) put16(296), put16(3), put32(1), put16(unit), put16(0);
    put32(0);
    put32(x), put32(xDenominator), put32(y), put32(1);
    std::vector<uint8_t> segment = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    segment.insert(segment.end(), tiff.begin(), tiff.end());
    segment[2] = uint8_t((segment.size() - 2) >> 8), segment[3] = uint8_t(segment.size() - 2);
    return segment;
}

// The JFIF density becomes the resolution in pixels per metre, as the other
// readers keep it; without a JFIF segment, the EXIF resolution does.
TEST(JpegRead, TheResolutionComesFromTheJfifDensityOrElseFromExif) {
    TempDir dir;
    std::string path = dir.File("photo.jpg");
    ImageHolder photo(MakePhoto(16, 8));
    ASSERT_EQ(q9_WriteImageFile(photo.get(), path.c_str(), JPG_RGB), 0u);
    const std::vector<uint8_t> written = ReadFileBytes(path);
    // The writer's JFIF segment follows the start-of-image marker:
    // FF E0, length 16, "JFIF\0", version, unit (byte 13), densities (14 to 17).
    ASSERT_EQ(std::string(written.begin() + 6, written.begin() + 10), "JFIF");
    auto jfif = [&](uint8_t unit, uint16_t x, uint16_t y) {
        std::vector<uint8_t> b = written;
        b[13] = unit, b[14] = uint8_t(x >> 8), b[15] = uint8_t(x), b[16] = uint8_t(y >> 8), b[17] = uint8_t(y);
        return b;
    };
    auto withoutJfif = [&](const std::vector<uint8_t> &segment) {
        std::vector<uint8_t> b(written.begin(), written.begin() + 2);
        b.insert(b.end(), segment.begin(), segment.end());
        b.insert(b.end(), written.begin() + 20, written.end());
        return b;
    };
    auto withExifAfterJfif = [&](std::vector<uint8_t> b, const std::vector<uint8_t> &segment) {
        b.insert(b.begin() + 20, segment.begin(), segment.end());
        return b;
    };
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        int32_t x, y;
    } cases[] = {
        {"JFIF dots per inch", jfif(1, 300, 150), 11811, 5906},
        {"JFIF dots per centimetre", jfif(2, 100, 50), 10000, 5000},
        {"JFIF aspect ratio only", jfif(0, 1, 1), 0, 0},
        {"EXIF, little-endian, inches", withoutJfif(ExifSegment(false, 144, 2, 96, 2)), 2835, 3780},
        {"EXIF, big-endian, centimetres", withoutJfif(ExifSegment(true, 118, 1, 59, 3)), 11800, 5900},
        {"EXIF without a unit: inches", withoutJfif(ExifSegment(false, 300, 1, 300, 0)), 11811, 11811},
        {"EXIF, no absolute unit", withoutJfif(ExifSegment(false, 300, 1, 300, 1)), 0, 0},
        {"EXIF with a zero denominator", withoutJfif(ExifSegment(false, 300, 0, 300, 2)), 0, 0},
        {"JFIF stands over EXIF", withExifAfterJfif(jfif(1, 200, 200), ExifSegment(false, 72, 1, 72, 2)), 7874, 7874},
        {"neither", withoutJfif({}), 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFileBytes(path, c.bytes);
        for (int32_t kind : {41, 42}) {
            ImageHolder image(ReadWith(path, kind, 21));
            ASSERT_TRUE(image);
            EXPECT_EQ(q9_SetImageXResolution(image.get(), -1), c.x);
            EXPECT_EQ(q9_SetImageYResolution(image.get(), -1), c.y);
        }
    }
}

// The codec's rows are sized in full width, past what 16 bits can count.
TEST(JpegRead, RowsLongerThan65535BytesAreKeptWhole) {
    TempDir dir;
    std::string path = dir.File("wide.jpg");
    ImageHolder photo(MakePhoto(22000, 2));
    {
        JpegOptions options(30, 1, 41, 21, 61);
        ASSERT_EQ(q9_WriteImageFile(photo.get(), path.c_str(), JPG_RGB), 0u);
    }
    ImageHolder image(ReadWith(path, 41, 21));
    ASSERT_TRUE(image);
    EXPECT_EQ(RecordOf(image.get()).rowBytes, 66000u);
    EXPECT_EQ(FirstDifference(ToRgb(image.get()), Djpeg(path)), "");
}

// Every corpus file reads in each mode as djpeg reads it (truncated and
// damaged files included, as far as libjpeg decodes them), or is refused
// with error 3 where djpeg refuses it too.
TEST(JpegRead, CorpusFilesReadAsDjpegReadsThem) {
    struct Case {
        const char *file;
        bool readable, grey;
    } cases[] = {
        {"flower.jpg", true, false},           {"hopper.jpg", true, false},
        {"hopper_gray.jpg", true, true},       {"jfif_unit_cm.jpg", true, true},
        {"junk_jpeg_header.jpg", true, false}, {"pil_sample_cmyk.jpg", true, false},
        {"pil_sample_rgb.jpg", true, false},   {"truncated_jpeg.jpg", true, false},
    };
    EXPECT_EQ(ListFiles(CorpusDir("jpeg"), ".jpg").size(), sizeof cases / sizeof cases[0]);
    for (const Case &c : cases) {
        std::string path = CorpusDir("jpeg") + "/" + c.file;
        SCOPED_TRACE(c.file);
        RgbPixels djpeg = Djpeg(path);
        EXPECT_EQ(djpeg.width != 0, c.readable);
        ImageHolder rgb(ReadWith(path, 41, 21));
        EXPECT_EQ(bool(rgb), c.readable);
        if (!c.readable) {
            EXPECT_EQ(q9_GetErrorInfo(), 3u);
            continue;
        }
        EXPECT_EQ(FirstDifference(ToRgb(rgb.get()), djpeg), "");
        ImageHolder grey(ReadWith(path, 43, 22));
        ASSERT_TRUE(grey);
        EXPECT_EQ(RecordOf(grey.get()).kind, IMAGE_GRAY);
        ImageHolder mapped(ReadWith(path, 42, 21));
        ASSERT_TRUE(mapped);
        EXPECT_EQ(RecordOf(mapped.get()).kind, IMAGE_CMAP256);
        // Grey files keep their grey levels in palette mode; CMYK files reach
        // the quantizer as CMYK, which djpeg cannot do; the others match djpeg's 256 colours.
        if (c.grey) {
            EXPECT_EQ(FirstDifference(ToRgb(mapped.get()), djpeg), "");
        } else if (std::string(c.file) != "pil_sample_cmyk.jpg") {
            EXPECT_EQ(FirstDifference(ToRgb(mapped.get()), Djpeg(path, "-colors 256")), "");
        }
    }
}

TEST(JpegRead, FilesThatAreNotJpegAreRefusedWithErrorThree) {
    TempDir dir;
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty.jpg", {}},
        {"text.jpg", {'h', 'e', 'l', 'l', 'o'}},
        {"soi-only.jpg", {0xFF, 0xD8}},
        {"bad-frame.jpg", {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x11, 0x00}},
    };
    for (const Case &c : cases) {
        WriteFileBytes(dir.File(c.name), c.bytes);
        for (int32_t kind : {41, 42, 43}) {
            EXPECT_EQ(ReadWith(dir.File(c.name), kind, 21), 0u) << c.name << " " << kind;
            EXPECT_EQ(q9_GetErrorInfo(), 3u) << c.name;
        }
    }
    EXPECT_EQ(q9_ReadImageFile(dir.File("missing.jpg").c_str()), 0u);
    EXPECT_EQ(q9_GetErrorInfo(), 3u);
}

// Every allocation, lock, open and read of the JPEG reader can fail: it
// reports a documented status and leaves nothing behind.
TEST(JpegFaults, AReadFailsCleanlyAtEveryFault) {
    TempDir dir;
    std::string path = CjpegPhoto(dir, 40, 30, "-progressive");
    for (int32_t kind : {41, 42}) {
        JpegOptions options(30, 2, kind, 21, 61);
        for (int fault : {Q9WIN_FAULT_ALLOC, Q9WIN_FAULT_LOCK, Q9WIN_FAULT_OPEN, Q9WIN_FAULT_READ}) {
            int fired = SweepFaults(fault, [&] {
                q9::ImageRecord staging{};
                RGBQUAD palette[256];
                uint32_t status = 0;
                HGLOBAL pixels = q9::ReadJpg(path.c_str(), &staging, palette, &status);
                if (q9win_FaultFired()) {
                    EXPECT_EQ(pixels, 0u) << fault;
                    EXPECT_TRUE(status == q9::CODEC_DECODE_FAILED || status == q9::CODEC_NO_MEMORY ||
                                status == q9::CODEC_LOCK_FAILED)
                        << fault << " " << status;
                } else {
                    EXPECT_EQ(status, 0u) << fault;
                    EXPECT_EQ(staging.hBits, pixels);
                }
                if (pixels) GlobalFree(pixels);
            });
            EXPECT_GT(fired, 0) << fault;
        }
    }
}

// The same for a write; a file that could not be written whole is removed,
// and each kind of fault is reported as what it is: memory, the file's
// creation, a write that did not reach the file.
TEST(JpegFaults, AWriteFailsCleanlyAtEveryFaultAndLeavesNoFile) {
    TempDir dir;
    std::string path = dir.File("out.jpg");
    ImageHolder photo(MakePhoto(300, 200));  // more than one buffer of output
    std::vector<RGBQUAD> palette(256, RGBQUAD{10, 20, 30, 0});
    ImageHolder mapped(MakeImage(
        IMAGE_CMAP256, 64, 64, [](uint32_t x, uint32_t y) { return x ^ y; }, palette));
    JpegOptions options(1, 1, 42, 21, 61);  // quality 100: the largest file
    for (ImageHandle image : {photo.get(), mapped.get()}) {
        for (int fault : {Q9WIN_FAULT_ALLOC, Q9WIN_FAULT_LOCK, Q9WIN_FAULT_OPEN, Q9WIN_FAULT_WRITE}) {
            int fired = SweepFaults(fault, [&] {
                uint32_t result = q9_WriteImageFile(image, path.c_str(), (FORMAT_JPG << 8) | DEPTH_ASIS);
                if (q9win_FaultFired()) {
                    switch (fault) {
                    case Q9WIN_FAULT_ALLOC: EXPECT_EQ(result, uint32_t(Q9_ERROR_MEMORY)); break;
                    case Q9WIN_FAULT_LOCK:
                        EXPECT_TRUE(result == Q9_ERROR_NO_HANDLE || result == Q9_ERROR_MEMORY) << result;
                        break;
                    case Q9WIN_FAULT_OPEN: EXPECT_EQ(result, uint32_t(Q9_ERROR_OPEN)); break;
                    default: EXPECT_EQ(result, 65535u) << "a failed write is reported as one"; break;
                    }
                    EXPECT_FALSE(Exists(path)) << fault;
                } else {
                    EXPECT_EQ(result, 0u) << fault;
                }
                std::remove(path.c_str());
            });
            EXPECT_GT(fired, 0) << fault;
        }
    }
}

// Called directly, the codec library removes a file that it made and could
// not finish, but never what stood at the path before: a file a caller keeps,
// or a device node.
TEST(JpegFaults, TheCodecLibraryRemovesOnlyAFileItMadeWhenAWriteFails) {
    ASSERT_TRUE(q9::JpegLibraryReady());
    auto write = reinterpret_cast<WriteJpegFileFunction>(GetProcAddress(q9::jpegLibrary.module, "WriteJPEGFile"));
    ASSERT_NE(write, nullptr);
    TempDir dir;
    std::vector<uint8_t> pixels(64 * 3 * 64, 0x80);
    for (bool existed : {false, true}) {
        std::string path = dir.File(existed ? "kept.jpg" : "new.jpg");
        if (existed) std::ofstream(path) << "the caller's file";
        q9win_FailNth(Q9WIN_FAULT_WRITE, 1);
        int32_t result = write(path.c_str(), 64, 64, 3, pixels.data(), nullptr, 0, 1, 90, 1);
        q9win_ResetFaults();
        EXPECT_EQ(result, int32_t(JPEG_WRITE_FILE_FAILED)) << existed;
        EXPECT_EQ(Exists(path), existed) << "a failed write removes a file only when it made it";
    }
}

}  // namespace
