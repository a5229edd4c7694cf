// q9img palette, convert --remap and info on .dib files.
#include <cstring>
#include <set>

#include "palette/static_colours.h"
#include "q9test.h"

namespace {

using q9test::ImageHolder;

// Runs the q9img program as a child process and checks its exit status, its messages and the files
// it leaves, for the palette, convert --remap and info commands. Each test makes or converts its
// inputs inside a temporary directory, builds command lines from quoted paths, and reads the
// results back. Later steps in a test feed on files from earlier ones, so a q9img run that fails
// on the way ends the test with an ASSERT.
const std::string SAMPLE = std::string(Q9_SOURCE_DIR) + "/samples/sample.bmp";

struct Result {
    int status;
    std::string out;
    std::string err;
};

// The arguments go to the shell as they stand, so callers quote each path with Q. Error output is
// sent to a file in a directory of its own, which keeps it apart from the captured standard output
// and out of the test's directory; it is read before scratch goes out of scope.
Result RunQ9img(const std::string &arguments) {
    q9test::TempDir scratch;
    const std::string errors = scratch.File("stderr");
    Result result;
    result.status = q9test::RunCommand(q9test::ShellQuote(std::string(Q9_BINARY_DIR) + "/bin/q9img") + " " + arguments +
                                           " 2>" + q9test::ShellQuote(errors),
                                       &result.out);
    std::vector<uint8_t> bytes = q9test::ReadFileBytes(errors);
    result.err.assign(bytes.begin(), bytes.end());
    return result;
}

std::string Q(const std::string &path) { return q9test::ShellQuote(path); }

// Packs a colour as 0xRRGGBB and drops rgbReserved, so palette entries compare directly with
// literals such as 0xF0F000.
uint32_t Rgb(const RGBQUAD &c) { return uint32_t(c.rgbRed) << 16 | uint32_t(c.rgbGreen) << 8 | c.rgbBlue; }

// Writes an image made here to a file.
std::string Save(const q9test::TempDir &dir, const std::string &name, ImageHandle image) {
    const std::string path = dir.File(name);
    EXPECT_EQ(q9_WriteImageFile(image, path.c_str(), Q9_FILE_TYPE(FORMAT_BMP, DEPTH_ASIS)), 0u);
    // Save takes over the image: the caller must not use or destroy the handle afterwards.
    q9_DestroyImage(image);
    return path;
}

TEST(PaletteCommand, WritesTheSharedPaletteAsASixteenBySixteenSwatch) {
    q9test::TempDir dir;
    // Colours only in odd columns, or on odd squares, are seen when every pixel is taken.
    const std::string stripes =
        Save(dir, "stripes.bmp",
             q9test::MakeImage(IMAGE_RGB, 16, 16, [](uint32_t x, uint32_t) { return x % 2 ? 0xF0F000u : 0x0000F0u; }));
    // RGBQUAD lists blue first, so entry 1 is red C0, green C0, blue 00, or 0xC0C000 in the checks
    // below; it sits where x + y is odd.
    const std::string mapped =
        Save(dir, "mapped.bmp",
             q9test::MakeImage(IMAGE_CMAP256, 8, 8, [](uint32_t x, uint32_t y) { return (x + y) % 2; },
                               {{0x40, 0x40, 0x40, 0}, {0x00, 0xC0, 0xC0, 0}}));
    struct Case {
        std::string options;
        bool everyPixel, reserved;
    } cases[] = {{"", false, false}, {"--every-pixel", true, false}, {"--reserve-system --every-pixel", true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        const std::string swatch = dir.File("swatch.bmp");
        Result r = RunQ9img("palette " + Q(stripes) + " " + Q(mapped) + " -o " + Q(swatch) + " " + c.options);
        ASSERT_EQ(r.status, 0) << r.err;
        ImageHolder image(q9_ReadImageFile(swatch.c_str()));
        ASSERT_TRUE(image);
        const q9::ImageRecord record = q9test::RecordOf(image.get());
        ASSERT_EQ(record.width, 16u);
        ASSERT_EQ(record.height, 16u);
        ASSERT_EQ(record.kind, IMAGE_CMAP256);
        // Pixel (x, y) is palette position y x 16 + x.
        const std::vector<uint8_t> pixels = q9test::PixelBytes(image.get());
        // Rows are rowBytes apart, which need not equal the width. Pixel (3, 2), for example, must
        // hold 2 x 16 + 3 = 35.
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x) ASSERT_EQ(pixels[y * record.rowBytes + x], y * 16 + x);
        std::set<uint32_t> colors;
        for (uint32_t i = 0; i < 256; ++i) colors.insert(Rgb(record.palette[i]));
        // 0xF0F000 comes from the odd columns of the stripes and 0xC0C000 from the odd squares of
        // the mapped image. A set counts 0 or 1, so without --every-pixel both must be missing and
        // with it both must be there.
        for (uint32_t sometimes : {0xF0F000u, 0xC0C000u})
            EXPECT_EQ(colors.count(sometimes), c.everyPixel ? 1u : 0u) << std::hex << sometimes;
        for (uint32_t want : {0x0000F0u, 0x404040u}) EXPECT_EQ(colors.count(want), 1u) << std::hex << want;
        if (c.reserved) {
            // The reserved colours fill both ends of the palette: 0 to 9 take the first ten static
            // colours and 246 to 255 the next ten, so entry 255 is STATIC_COLORS[19].
            for (uint32_t i = 0; i < 10; ++i) {
                EXPECT_EQ(Rgb(record.palette[i]), Rgb(q9::STATIC_COLORS[i])) << i;
                EXPECT_EQ(Rgb(record.palette[246 + i]), Rgb(q9::STATIC_COLORS[10 + i])) << 246 + i;
            }
        }
    }
}

TEST(PaletteCommand, RemapGivesEveryPixelTheNearestSwatchColour) {
    q9test::TempDir dir;
    const std::string mapped = dir.File("mapped.bmp"), swatch = dir.File("swatch.pcx"), out = dir.File("out.bmp");
    ASSERT_EQ(RunQ9img("convert " + Q(SAMPLE) + " " + Q(mapped) + " --to 256").status, 0);
    Result r = RunQ9img("palette " + Q(SAMPLE) + " -o " + Q(swatch) + " --reserve-system");
    ASSERT_EQ(r.status, 0) << r.err;
    r = RunQ9img("convert " + Q(mapped) + " " + Q(out) + " --remap " + Q(swatch));
    ASSERT_EQ(r.status, 0) << r.err;

    ImageHolder before(q9_ReadImageFile(mapped.c_str())), after(q9_ReadImageFile(out.c_str())),
        palette(q9_ReadImageFile(swatch.c_str()));
    ASSERT_TRUE(before && after && palette);
    const q9::ImageRecord from = q9test::RecordOf(before.get()), to = q9test::RecordOf(after.get()),
                          swatchRecord = q9test::RecordOf(palette.get());
    // 1024 bytes are 256 entries of 4, so the output must carry the swatch's palette in the same
    // order, reserved bytes included.
    EXPECT_EQ(std::memcmp(to.palette, swatchRecord.palette, 1024), 0);
    const std::vector<uint8_t> a = q9test::PixelBytes(before.get()), b = q9test::PixelBytes(after.get());
    // Each pixel checked costs a search through 256 entries, so only every seventh row and fifth
    // column is taken.
    for (uint32_t y = 0; y < from.height; y += 7)
        for (uint32_t x = 0; x < from.width; x += 5) {
            const RGBQUAD &old = from.palette[a[y * from.rowBytes + x]];
            int best = 0x7FFFFFFF;
            for (const RGBQUAD &c : swatchRecord.palette)
                best = std::min(best, std::abs(old.rgbRed - c.rgbRed) + std::abs(old.rgbGreen - c.rgbGreen) +
                                          std::abs(old.rgbBlue - c.rgbBlue));
            // Distances are compared, not palette indexes, because two entries can be equally near
            // and either is a right answer.
            const RGBQUAD &now = to.palette[b[y * to.rowBytes + x]];
            ASSERT_EQ(std::abs(old.rgbRed - now.rgbRed) + std::abs(old.rgbGreen - now.rgbGreen) +
                          std::abs(old.rgbBlue - now.rgbBlue),
                      best)
                << x << "," << y;
        }

    // A true-colour image, or a palette file without a palette, is refused.
    struct Refusal {
        std::string arguments, fragment;
    } refusals[] = {
        {"convert " + Q(SAMPLE) + " " + Q(out) + " --remap " + Q(swatch), "not an 8-bit image"},
        {"convert " + Q(mapped) + " " + Q(out) + " --remap " + Q(SAMPLE), "not an 8-bit image with a palette"},
        {"convert " + Q(mapped) + " " + Q(out) + " --remap " + Q(dir.File("missing.bmp")), "missing.bmp"},
        {"palette -o " + Q(out), "no image given"},
        {"palette " + Q(SAMPLE), "no output given"},
    };
    for (const Refusal &refusal : refusals) {
        r = RunQ9img(refusal.arguments);
        EXPECT_EQ(r.status, 1) << refusal.arguments;
        EXPECT_NE(r.err.find(refusal.fragment), std::string::npos) << refusal.arguments << ": " << r.err;
    }
}

TEST(PaletteCommand, InfoTellsAPackedDibFromABmpFileNamedDib) {
    q9test::TempDir dir;
    const std::string packed = dir.File("packed.dib"), named = dir.File("named.dib");
    // A .dib is written as a BMP file; the packed form is what other
    // programs save: the same file without its 14-byte file header.
    ASSERT_EQ(RunQ9img("convert " + Q(SAMPLE) + " " + Q(named)).status, 0);
    std::vector<uint8_t> bytes = q9test::ReadFileBytes(named);
    ASSERT_GT(bytes.size(), 14u);
    bytes.erase(bytes.begin(), bytes.begin() + 14);
    q9test::WriteFileBytes(packed, bytes);
    Result r = RunQ9img("info " + Q(packed) + " " + Q(named));
    ASSERT_EQ(r.status, 0) << r.err;
    // info parts the files with a blank line and keeps the order of the arguments, so the text
    // before it belongs to the packed file.
    const size_t blank = r.out.find("\n\n");
    ASSERT_NE(blank, std::string::npos);
    EXPECT_NE(r.out.substr(0, blank).find("format=dib\npages=1\npage=0\nwidth=192\nheight=128\ndepth=rgb24"),
              std::string::npos)
        << r.out;
    // This name also ends in .dib, yet the format is told as bmp: the content decides, not the
    // name.
    EXPECT_NE(r.out.substr(blank).find("format=bmp"), std::string::npos) << r.out;
}

}  // namespace
