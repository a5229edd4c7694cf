// The third-party BMP corpus (good, questionable and bad files) against
// netpbm's bmptopnm, or ImageMagick where bmptopnm gives up; 16- and 32-bit
// files against ImageMagick, as bmptopnm takes no bit fields after a 40-byte
// header.
#include <map>

#include "bmp_files.h"
#include "pnm_write.h"

namespace {

using bmptest::ReadThroughCodec;
using q9test::RgbPixels;

// The peer's pixels of a file: bmptopnm when it decodes the file cleanly
// (unless ImageMagick is preferred), else ImageMagick; width 0 when neither does.
RgbPixels PeerPixels(const std::string &path, bool magickFirst, std::string *peer) {
    const std::string quoted = q9test::ShellQuote(path);
    RgbPixels pixels;
    if (!magickFirst && (pixels = q9test::PeerPixels("bmptopnm " + quoted)).width) {
        *peer = "bmptopnm";
        return pixels;
    }
    if ((pixels = q9test::PeerPixels("convert " + quoted + " -alpha off -depth 8 ppm:-")).width) {
        *peer = "ImageMagick";
        return pixels;
    }
    *peer = "no peer";
    return RgbPixels{};
}

enum class Expect {
    PEER,          // reads to the peer's pixels (the default)
    NEAR_PEER,     // within `tolerance` of ImageMagick's pixels
    REFUSED,       // refused with `status`
    TWIN,          // no peer reads it right; it shows the same picture as `twin`
    TWIN_OR_FILL,  // every pixel is the twin's or `fill` (pixels the file leaves undefined)
};

struct Expectation {
    Expect expect;
    uint32_t status = q9::CODEC_OK;
    const char *twin = nullptr;
    uint32_t fill = 0;  // 0xRRGGBB
    uint32_t tolerance = 0;
};

Expectation Refused(uint32_t status) { return {Expect::REFUSED, status}; }
Expectation Twin(const char *twin) { return {Expect::TWIN, q9::CODEC_OK, twin}; }
Expectation NearPeer(uint32_t tolerance) { return {Expect::NEAR_PEER, q9::CODEC_OK, nullptr, 0, tolerance}; }

// The files that do not simply read to the peer's pixels, and why.
const std::map<std::string, Expectation> &SpecialFiles() {
    static const std::map<std::string, Expectation> files = {
        // Variants we refuse: bit counts other than 1, 4, 8, 16, 24, 32 (2, 64,
        // 0 for embedded JPEG and PNG, nonsense) ...
        {"q/pal2.bmp", Refused(q9::CODEC_BAD_FORMAT)},
        {"q/pal2color.bmp", Refused(q9::CODEC_BAD_FORMAT)},
        {"q/rgb24jpeg.bmp", Refused(q9::CODEC_BAD_FORMAT)},
        {"q/rgb24png.bmp", Refused(q9::CODEC_BAD_FORMAT)},
        {"q/rgba64.bmp", Refused(q9::CODEC_BAD_FORMAT)},
        {"b/badbitcount.bmp", Refused(q9::CODEC_BAD_FORMAT)},
        // ... compressions other than RLE8 and RLE4 ...
        {"q/pal1huffmsb.bmp", Refused(q9::CODEC_UNSUPPORTED)},
        {"q/rgb24rle24.bmp", Refused(q9::CODEC_UNSUPPORTED)},
        // ... impossible headers ...
        {"b/badheadersize.bmp", Refused(q9::CODEC_BAD_FORMAT)},  // a 66-byte info header
        {"b/badwidth.bmp", Refused(q9::CODEC_BAD_FORMAT)},       // negative width
        {"b/reallybig.bmp", Refused(q9::CODEC_BAD_FORMAT)},      // 3000000 x 2000000
        {"b/rletopdown.bmp", Refused(q9::CODEC_BAD_FORMAT)},     // compressed and top-down
        // ... and run-length data that runs past the right edge or the top.
        {"b/badrle.bmp", Refused(q9::CODEC_BAD_DATA)},
        {"b/badrlebis.bmp", Refused(q9::CODEC_BAD_DATA)},
        {"b/badrleter.bmp", Refused(q9::CODEC_BAD_DATA)},
        {"b/badrle4.bmp", Refused(q9::CODEC_BAD_DATA)},
        {"b/badrle4bis.bmp", Refused(q9::CODEC_BAD_DATA)},
        {"b/badrle4ter.bmp", Refused(q9::CODEC_BAD_DATA)},
        // Peers misread (ImageMagick takes 3-byte palette entries in OS/2 2.x
        // files) or refuse fields we ignore (planes, colours used, sizes).
        {"q/pal8os2v2.bmp", Twin("g/pal8.bmp")},
        {"q/pal8os2v2-sz.bmp", Twin("g/pal8.bmp")},
        {"q/pal8oversizepal.bmp", Twin("g/pal8.bmp")},
        {"b/badpalettesize.bmp", Twin("g/pal8.bmp")},
        {"b/badplanes.bmp", Twin("g/pal1.bmp")},
        // Pixels the file leaves undefined: delta codes with early end of row
        // and of bitmap (palette index 0, purple here), indices past a
        // 101-entry palette (black).
        {"q/pal4rlecut.bmp", {Expect::TWIN_OR_FILL, q9::CODEC_OK, "g/pal4.bmp", 0x8000FF}},
        {"q/pal8rlecut.bmp", {Expect::TWIN_OR_FILL, q9::CODEC_OK, "g/pal8.bmp", 0x8000FF}},
        {"b/pal8badindex.bmp", {Expect::TWIN_OR_FILL, q9::CODEC_OK, "g/pal8.bmp", 0x000000}},
        // Less than half of its rows are there: refused as damaged.
        {"b/shortfile.bmp", Refused(q9::CODEC_BAD_DATA)},
        // Bit fields of other widths than 5, 6 and 8: ImageMagick shifts
        // their values into place where the reader scales them (a 2-bit 1 is
        // 64 there, 85 here; a 4-bit 1 is 16, not 17).  The test of the masks
        // in bmp_read_test pins the scaling itself.
        {"q/rgb16-231.bmp", NearPeer(127)},
        {"q/rgb16-3103.bmp", NearPeer(31)},
        {"q/rgb32-111110.bmp", NearPeer(1)},
        {"q/rgb32-7187.bmp", NearPeer(2)},
        {"q/rgba16-1924.bmp", NearPeer(127)},
        {"q/rgba16-4444.bmp", NearPeer(15)},
        {"q/rgba32-1010102.bmp", NearPeer(1)},
        {"q/rgba32-61754.bmp", NearPeer(8)},
        {"q/rgba32-81284.bmp", NearPeer(1)},
        // Alpha bit fields (compression 6), which no peer reads: the same
        // picture as its twin with BI_BITFIELDS.
        {"q/rgba32abf.bmp", Twin("q/rgba32-1.bmp")},
        {"seeds/argb4444-v5.bmp", NearPeer(15)},
    };
    return files;
}

Expectation ExpectationFor(const std::string &name) {
    auto found = SpecialFiles().find(name);
    if (found != SpecialFiles().end()) return found->second;
    return {Expect::PEER};
}

RgbPixels OursOf(const std::string &name) {
    bmptest::ReadResult twin = ReadThroughCodec(q9test::CorpusDir("bmp/") + name);
    EXPECT_EQ(twin.status, q9::CODEC_OK) << name;
    q9test::ImageHolder holder(twin.image);
    return twin.image ? q9test::ToRgb(twin.image) : RgbPixels{};
}

void CheckFile(const std::string &name) {
    SCOPED_TRACE(name);
    const std::string path = q9test::CorpusDir("bmp/") + name;
    const Expectation expectation = ExpectationFor(name);
    bmptest::ReadResult ours = ReadThroughCodec(path);
    q9test::ImageHolder image(ours.image);
    if (expectation.expect == Expect::REFUSED) {
        EXPECT_EQ(ours.status, expectation.status);
        EXPECT_EQ(ours.image, 0u);
        EXPECT_EQ(q9::PublicErrorFor(ours.status), uint32_t(Q9_ERROR_FORMAT));
        return;
    }
    ASSERT_EQ(ours.status, q9::CODEC_OK);
    ASSERT_NE(ours.image, 0u);
    RgbPixels mine = q9test::ToRgb(ours.image);
    switch (expectation.expect) {
    case Expect::PEER:
    case Expect::NEAR_PEER: {
        const std::vector<uint8_t> bytes = q9test::ReadFileBytes(path);
        const uint32_t bitCount = bytes.size() > 30 ? bytes[28] | bytes[29] << 8 : 0;
        std::string peer;
        RgbPixels theirs = PeerPixels(path, bitCount == 16 || bitCount == 32, &peer);
        ASSERT_NE(theirs.width, 0u) << "no peer reads it";
        if (expectation.expect == Expect::PEER) {
            EXPECT_EQ(q9test::FirstDifference(mine, theirs), "") << "against " << peer;
            break;
        }
        ASSERT_EQ(mine.rgb.size(), theirs.rgb.size());
        uint32_t largest = 0;
        for (size_t i = 0; i < mine.rgb.size(); ++i)
            largest = std::max<uint32_t>(largest, std::abs(int(mine.rgb[i]) - int(theirs.rgb[i])));
        EXPECT_LE(largest, expectation.tolerance) << "against " << peer;
        break;
    }
    case Expect::TWIN: EXPECT_EQ(q9test::FirstDifference(mine, OursOf(expectation.twin)), ""); break;
    case Expect::TWIN_OR_FILL: {
        RgbPixels twin = OursOf(expectation.twin);
        ASSERT_EQ(mine.width, twin.width);
        ASSERT_EQ(mine.height, twin.height);
        const uint8_t fill[3] = {uint8_t(expectation.fill >> 16), uint8_t(expectation.fill >> 8),
                                 uint8_t(expectation.fill)};
        size_t agreeing = 0, filled = 0, wrong = 0;
        for (size_t i = 0; i < mine.rgb.size(); i += 3) {
            if (std::equal(&mine.rgb[i], &mine.rgb[i] + 3, &twin.rgb[i]))
                ++agreeing;
            else if (std::equal(&mine.rgb[i], &mine.rgb[i] + 3, fill))
                ++filled;
            else
                ++wrong;
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_GT(filled, 0u);
        EXPECT_GT(agreeing, mine.rgb.size() / 3 / 4);  // much of the picture, not all fill
        break;
    }
    case Expect::REFUSED: break;
    }
}

TEST(BmpCorpus, EveryFileReadsToThePeersPixelsOrIsRefusedCleanly) {
    if (!q9test::HaveTool("bmptopnm") || !q9test::HaveTool("convert")) GTEST_SKIP() << "netpbm or ImageMagick missing";
    size_t checked = 0;
    // seeds/: the fuzz targets' seeds of 16- and 32-bit files (tools/make-fuzz-seeds.sh).
    for (const char *folder : {"g", "q", "b", "seeds"}) {
        for (const std::string &path : q9test::ListFiles(q9test::CorpusDir(std::string("bmp/") + folder), ".bmp")) {
            CheckFile(std::string(folder) + "/" + path.substr(path.rfind('/') + 1));
            ++checked;
        }
    }
    EXPECT_GT(checked, 0u) << "the corpus is missing";
}

// The special list names real files: a renamed corpus must not silently skip them.
TEST(BmpCorpus, EverySpecialFileExists) {
    for (const auto &entry : SpecialFiles())
        EXPECT_FALSE(q9test::ReadFileBytes(q9test::CorpusDir("bmp/") + entry.first).empty()) << entry.first;
}

}  // namespace
