// The third-party TIFF corpus: supported kinds read to libtiff's pixels, the
// rest are refused with their documented status, and nothing crashes or leaks.
#include <set>

#include "fileio/codec_contract.h"
#include "libtiff_reference.h"
#include "q9test.h"

using namespace q9test;

namespace {

constexpr uint32_t READS = 0xFFFFFFFF;  // read, and compare with libtiff

struct CorpusCase {
    const char *file;
    uint32_t status;  // READS, or the codec status of the refusal
};

const CorpusCase CORPUS[] = {
    {"compression.tif", READS},        // Modified Huffman
    {"copyleft.tiff", READS},          // PackBits RGB
    {"g4-fillorder-test.tif", READS},  // Group 4, fill order 2
    {"g4-multi.tiff", READS},          // first page of several
    {"hopper.tif", READS},
    {"hopper4.tif", READS},
    {"hopper4I.tif", READS},   // 4-bit, white is zero
    {"hopper4IR.tif", READS},  // ... and fill order 2
    {"hopper4R.tif", READS},
    {"hopper_g4.tif", READS},
    {"hopper_g4_500.tif", READS},
    {"hopper_gray_4bpp.tif", READS},
    {"multipage.tiff", READS},         // 1-bit palette
    {"no_rows_per_strip.tif", READS},  // LZW palette image without RowsPerStrip
    {"tiff_strip_raw.tif", READS},
    {"pil136.tiff", READS},                 // RGB with associated alpha
    {"pil168.tif", q9::CODEC_UNSUPPORTED},  // JPEG
    {"libtiff_segfault.tif", q9::CODEC_UNSUPPORTED},
    {"seek_too_large.tif", q9::CODEC_BAD_DATA},
    {"oom-225817ca0f8c663be7ab4b9e717b02c661e66834.tif", q9::CODEC_SHORT_READ},  // directory cut short
    {"crash-0c7e0e8e11ce787078f00b5b0ca409a167f070e0.tif", q9::CODEC_UNSUPPORTED},
    // BitsPerSample given twice (1 and 2), ImageWidth given twice (88 and 590).
    {"crash-0da013a13571cc8eb457a39fee8db18f8a3c7127.tif", q9::CODEC_BAD_DATA},
    {"crash-0e16d3bfb83be87356d026d66919deaefca44dac.tif", q9::CODEC_UNSUPPORTED},
    {"crash-1152ec2d1a1a71395b6f2ce6721c38924d025bf3.tif", q9::CODEC_UNSUPPORTED},
    {"crash-1185209cf7655b5aed8ae5e77784dfdd18ab59e9.tif", q9::CODEC_UNSUPPORTED},
    {"crash-2020-10-test.tif", q9::CODEC_BAD_DATA},  // tags repeated
    {"crash-338516dbd2f0e83caddb8ce256c22db3bd6dc40f.tif", q9::CODEC_UNSUPPORTED},
    {"crash-4f085cc12ece8cde18758d42608bed6a2a2cfb1c.tif", q9::CODEC_UNSUPPORTED},
    {"crash-63b1dffefc8c075ddc606c0a2f5fdc15ece78863.tif", q9::CODEC_BAD_DATA},  // tags repeated
    {"crash-74d2a78403a5a59db1fb0a2b8735ac068a75f6e3.tif", q9::CODEC_BAD_DATA},
    {"crash-86214e58da443d2b80820cff9677a38a33dcbbca.tif", q9::CODEC_UNSUPPORTED},
    {"crash-f46f5b2f43c370fe65706c11449f567ecc345e74.tif", q9::CODEC_UNSUPPORTED},
};

TEST(TiffReadCorpus, SupportedFilesReadToLibtiffsPixelsAndTheRestAreRefused) {
    q9win_SetMessageBoxEcho(FALSE);
    std::set<std::string> listed;
    for (const CorpusCase &c : CORPUS) {
        SCOPED_TRACE(c.file);
        listed.insert(c.file);
        std::string path = CorpusDir("tiff") + "/" + c.file;
        ImageHolder ours(q9_ReadImageFile(path.c_str()));
        uint32_t status = q9::codecState.codecStatus;
        if (c.status != READS) {
            EXPECT_FALSE(ours);
            EXPECT_EQ(status, c.status);
            continue;
        }
        ASSERT_TRUE(ours) << "status " << status;
        std::string error;
        RgbPixels expected = tifftest::LibtiffAppearance(path, &error);
        ASSERT_NE(expected.width, 0u) << error;
        EXPECT_EQ(FirstDifference(expected, ToRgb(ours.get())), "");
    }
    // Every file of the corpus has its expectation here.
    for (const std::string &file : ListFiles(CorpusDir("tiff")))
        EXPECT_TRUE(listed.count(file.substr(file.find_last_of('/') + 1))) << file << " is not in the table";
}

// The fuzz targets' seeds of the variants beyond the corpus (made by
// tools/make-fuzz-seeds.sh) read to libtiff's pixels: a seed that stopped
// reading would leave its variant unfuzzed.
TEST(TiffReadCorpus, EverySeedOfTheFuzzTargetsReadsToLibtiffsPixels) {
    const std::vector<std::string> seeds = ListFiles(CorpusDir("tiff/seeds"), ".tif");
    EXPECT_GE(seeds.size(), 10u) << "the seeds are missing";
    for (const std::string &path : seeds) {
        SCOPED_TRACE(path);
        ImageHolder ours(q9_ReadImageFile(path.c_str()));
        ASSERT_TRUE(ours) << "status " << q9::codecState.codecStatus;
        std::string error;
        RgbPixels expected = tifftest::LibtiffAppearance(path, &error);
        ASSERT_NE(expected.width, 0u) << error;
        EXPECT_EQ(FirstDifference(expected, ToRgb(ours.get())), "");
    }
}

}  // namespace
