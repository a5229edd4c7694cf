// Without the JPEG codec library: start-up succeeds and JPEG is refused.
//
// The library is found beside the stand-in's own library, so "absent" is a
// child process of this test program whose loader path holds a copy of the
// stand-in without the codec library next to it, and whose codec search
// path is an empty folder.
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>

#include "exports/lifecycle.h"
#include "fileio/codec_contract.h"
#include "formats/jpeg/jpeg.h"
#include "jpeg_helpers.h"

using namespace q9test;

namespace {

constexpr const char *CHILD_MARK = "Q9_JPEG_TEST_WITHOUT_CODEC";

void CheckWithoutCodecLibrary() {
    EXPECT_TRUE(q9::libraryState.ready);
    EXPECT_FALSE(q9::jpegLibrary.available);
    EXPECT_EQ(q9::jpegLibrary.module, 0u);
    EXPECT_EQ(q9win_MessageBoxCount(), 0u);
    int32_t o[8];
    q9_GetJPEGOptions(&o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], &o[7]);
    EXPECT_EQ(std::vector<int32_t>(o, o + 8), (std::vector<int32_t>{30, 2, 42, 21, 61, 0, 0, 0}));

    std::string photo = CorpusDir("jpeg") + "/hopper.jpg";
    EXPECT_EQ(q9_ReadImageFile(photo.c_str()), 0u);
    EXPECT_EQ(q9_GetErrorInfo(), 3u);
    EXPECT_FALSE(q9::jpegLibrary.available);
    EXPECT_TRUE(q9::jpegLibrary.tried);
    EXPECT_EQ(q9::codecState.codecStatus, uint32_t(q9::CODEC_BAD_FORMAT));

    TempDir dir;
    std::string out = dir.File("out.jpg");
    ImageHolder image(MakeImage(IMAGE_RGB, 8, 8, [](uint32_t x, uint32_t y) { return PhotoPixel(x, y); }));
    EXPECT_EQ(q9_WriteImageFile(image.get(), out.c_str(), (FORMAT_JPG << 8) | DEPTH_RGB24), 3u);
    EXPECT_EQ(q9_WriteEmbeddedImageFile(image.get(), out.c_str(), 0, 0, (FORMAT_JPG << 8) | DEPTH_RGB24, nullptr), 3u);
    struct stat info;
    EXPECT_NE(::stat(out.c_str(), &info), 0);
}

TEST(JpegWithoutCodecLibrary, StartUpSucceedsAndJpegReadsAndWritesGiveErrorThree) {
    if (std::getenv(CHILD_MARK)) {
        CheckWithoutCodecLibrary();
        return;
    }
    ASSERT_TRUE(q9::JpegLibraryReady());  // this process finds it
    TempDir dir;
    std::string lib = dir.File("lib"), empty = dir.File("codecs");
    ASSERT_EQ(RunCommand("mkdir " + ShellQuote(lib) + " " + ShellQuote(empty) + " && cp -P " +
                         ShellQuote(std::string(Q9_BINARY_DIR) + "/lib") + "/libq9win.so* " + ShellQuote(lib)),
              0);
    std::string output;
    int status = RunCommand(std::string(CHILD_MARK) + "=1 LD_LIBRARY_PATH=" + ShellQuote(lib) +
                                " Q9_CODEC_PATH=" + ShellQuote(empty) + " /proc/" + std::to_string(getpid()) +
                                "/exe --gtest_filter=JpegWithoutCodecLibrary.* 2>&1",
                            &output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace
