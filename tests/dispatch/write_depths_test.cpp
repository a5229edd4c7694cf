// The write calls convert before writing: a BMP at depths 11 (256 colours)
// and 22 (24 bits) from every kind of image, read back by us and by netpbm.
#include <cmath>

#include "core/inverse_maps.h"
#include "palette/quantizer.h"
#include "q9test.h"

using namespace q9test;

namespace {

// Peak signal-to-noise ratio in decibels. If every byte is off by 10, the mean square is 100 and
// the result is 10 * log10(65025 / 100), about 28.1. Equal images would divide by zero, so they
// get 99. The loop is bounded by a alone: b must not be shorter.
double Psnr(const RgbPixels &a, const RgbPixels &b) {
    double sum = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) sum += double(a.rgb[i] - b.rgb[i]) * (a.rgb[i] - b.rgb[i]);
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(a.rgb.size()) / sum);
}

TEST(WriteDepths, BmpFilesOfEveryKindAtDepths11And22) {
    std::vector<RGBQUAD> mapped(256);
    // Blue equals the index, so all 256 colours differ and a shifted or swapped palette entry
    // changes pixels.
    for (int i = 0; i < 256; ++i) mapped[i] = RGBQUAD{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 0};
    const struct {
        const char *name;
        uint32_t kind;
        std::function<uint32_t(uint32_t, uint32_t)> value;
        std::vector<RGBQUAD> palette;
    } sources[] = {
        {"rgb", IMAGE_RGB, PhotoPixel, {}},
        {"256 colours", IMAGE_CMAP256, [](uint32_t x, uint32_t y) { return (x * 5 + y) & 0xFF; }, mapped},
        {"16 colours", IMAGE_16COLOR, [](uint32_t x, uint32_t y) { return (x + y) % 16; }, {}},
        {"grey", IMAGE_GRAY, [](uint32_t x, uint32_t y) { return (x * 3 + y * 2) & 0xFF; }, {}},
        {"bilevel", IMAGE_BW, TextPixel, {}},
    };
    TempDir dir;
    for (const auto &s : sources) {
        // A width of 61 makes BMP rows need padding at both depths: 61 bytes become 64, and 183
        // become 184.
        ImageHolder image(MakeImage(s.kind, 61, 23, s.value, s.palette));
        RgbPixels expected = ToRgb(image.get());
        for (uint32_t depth : {DEPTH_CMAP256, DEPTH_RGB24}) {
            std::string path = dir.File(std::string("out") + std::to_string(depth) + ".bmp");
            ASSERT_EQ(q9_WriteImageFile(image.get(), path.c_str(), Q9_FILE_TYPE(FORMAT_BMP, depth)), 0u)
                << s.name << " at " << depth;
            ImageHolder back(q9_ReadImageFile(path.c_str()));
            ASSERT_TRUE(back) << s.name << " at " << depth;
            q9::ImageRecord record = RecordOf(back.get());
            EXPECT_EQ(record.bitsPerPixel, depth == DEPTH_RGB24 ? 24 : 8) << s.name << " at " << depth;
            RgbPixels read = ToRgb(back.get());
            // Only the photo loses colours, at depth 11. A floor of 20 dB allows a mean square
            // error of about 650; the other sources fit in 256 colours and must return exactly.
            if (s.kind == IMAGE_RGB && depth == DEPTH_CMAP256) {
                EXPECT_GT(Psnr(expected, read), 20.0) << s.name;
            } else {
                EXPECT_EQ(FirstDifference(expected, read), "") << s.name << " at " << depth;
            }
            if (HaveTool("bmptopnm")) {
                std::string pnm = path + ".ppm";
                ASSERT_EQ(RunCommand("bmptopnm " + ShellQuote(path) + " > " + ShellQuote(pnm) + " 2>/dev/null"), 0);
                // Compared with our own reading, not with the source, so even the reduced photo
                // must match exactly.
                RgbPixels peer = ReadPnm(pnm);
                // netpbm writes a bilevel or grey BMP as PBM or PGM; ReadPnm expands both.
                EXPECT_EQ(FirstDifference(read, peer), "") << s.name << " at " << depth << " (bmptopnm)";
            }
        }
    }
    q9::ReleaseQuantizerPool();
    q9::ReleaseRuntimeInverseMap();
}

}  // namespace
