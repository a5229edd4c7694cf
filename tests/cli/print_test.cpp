// q9img print: a page per image, every page of a DCX file, placement in
// hundredths of an inch, and the failures that must leave OUT alone.
#include <unistd.h>

#include <cmath>

#include "pdf_peers.h"
#include "pnm_write.h"
#include "q9test.h"

using namespace q9test;

namespace {

// These tests run q9img print through the shell and examine the PDF it produces: page sizes,
// embedded images, and pages rendered back to pixels. They also check what is left in the
// directory, so a stray or damaged file fails a test even when the exit status is right. Library
// calls prepare the inputs, and the helpers from pdf_peers.h read the output.
const std::string SAMPLE = std::string(Q9_SOURCE_DIR) + "/samples/sample.bmp";  // 192 x 128, 24 bits

struct Result {
    int status;
    std::string out, err;
};

// The environment text goes in front of the command as a shell assignment, such as
// Q9_PROFILE=path, and holds for that one run. The error file lives in a scratch directory of its
// own, so it never shows up when a test lists its own directory.
Result RunQ9img(const std::string &arguments, const std::string &environment = "") {
    TempDir scratch;
    Result result;
    result.status = RunCommand(environment + " " + ShellQuote(std::string(Q9_BINARY_DIR) + "/bin/q9img") + " " +
                                   arguments + " 2>" + ShellQuote(scratch.File("err")),
                               &result.out);
    std::vector<uint8_t> err = ReadFileBytes(scratch.File("err"));
    result.err.assign(err.begin(), err.end());
    return result;
}

std::string Q(const std::string &text) { return ShellQuote(text); }

// A bilevel page of large blocks written as a file of the given name.
void WriteBlockPage(const std::string &path, uint32_t shift, uint32_t fileType) {
    // Blocks are 40 pixels wide and 50 high, and shift moves them sideways so that pages differ:
    // with a shift of 10 the first vertical edge falls at x = 30.
    ImageHolder page(
        MakeImage(IMAGE_BW, 160, 200, [shift](uint32_t x, uint32_t y) { return ((x + shift) / 40 + y / 50) % 2; }));
    // A failed ASSERT leaves only this helper; the calling test is marked as failed but runs on.
    ASSERT_EQ(q9_WriteImageFile(page.get(), path.c_str(), fileType), 0u) << path;
}

TEST(PrintCommand, APagePerImageAndPerDcxPage) {
    TempDir dir;
    std::string fax = dir.File("fax.dcx"), page = dir.File("page.bmp"), out = dir.File("out.pdf");
    for (uint32_t shift : {0u, 10u, 20u}) WriteBlockPage(fax, shift, Q9_FILE_TYPE(FORMAT_DCX, DEPTH_BW));
    WriteBlockPage(page, 5, Q9_FILE_TYPE(FORMAT_BMP, DEPTH_BW));
    Result r =
        RunQ9img("print " + Q(SAMPLE) + " " + Q(fax) + " " + Q(page) + " -o " + Q(out) + " --paper A4 --dpi 150");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "pages=5\n");
    ASSERT_TRUE(PdfChecks(out));
    std::vector<PdfPageSize> sizes = PdfPageSizes(out);
    ASSERT_EQ(sizes.size(), 5u);
    for (const PdfPageSize &size : sizes) {
        EXPECT_NEAR(size.width, 595.276, 0.01);
        EXPECT_NEAR(size.height, 841.89, 0.01);
    }
    std::vector<PdfImage> images = PdfImages(out);
    ASSERT_EQ(images.size(), 5u);
    EXPECT_EQ(images[0].color, "rgb");
    EXPECT_EQ(images[0].width, 192);
    for (size_t i = 1; i < 5; ++i) {
        EXPECT_EQ(images[i].page, int(i + 1));
        EXPECT_EQ(images[i].color, "index");
        EXPECT_EQ(images[i].bitsPerComponent, 1);
        EXPECT_EQ(images[i].width, 160);
        EXPECT_EQ(images[i].height, 200);
    }
    EXPECT_EQ(ListNames(dir.path()), (std::vector<std::string>{"fax.dcx", "out.pdf", "page.bmp"}));

    // --pages chooses pages of the job, counted from 1; a list naming none is refused.
    r = RunQ9img("print " + Q(SAMPLE) + " " + Q(fax) + " " + Q(page) + " -o " + Q(out) + " --pages 2,4-5");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "pages=3\n");
    images = PdfImages(out);
    ASSERT_EQ(images.size(), 3u);
    for (const PdfImage &image : images) EXPECT_EQ(image.color, "index");  // the sample, page 1, is left out
    for (const char *list : {"7-9", "3-1", "x"}) {
        Result refused = RunQ9img("print " + Q(SAMPLE) + " -o " + Q(out) + " --pages " + list);
        EXPECT_EQ(refused.status, 1) << list;
        EXPECT_NE(refused.err.find("--pages"), std::string::npos) << refused.err;
    }
}

TEST(PrintCommand, PlacementInHundredthsOfAnInch) {
    // At 100 dpi a device pixel is a hundredth of an inch, and the page is
    // rendered at the same resolution.
    ImageHolder sample(q9_ReadImageFile(SAMPLE.c_str()));
    ASSERT_TRUE(sample);
    RgbPixels pixels = ToRgb(sample.get());
    // Expected rectangles for a sheet of 850 x 1100 hundredths with margins of 50. The sample is
    // 3:2, so a width of 750 gives a height of 500, and centring puts the top at (1100 - 500) / 2
    // = 300. In the last case a height of 64 gives a width of 96, placed at (850 - 96) / 2 = 377
    // and (1100 - 64) / 2 = 518.
    struct Case {
        std::string options;
        int x, y, width, height;
    } cases[] = {
        // Fitted inside half-inch margins (750 x 1000) and centred: 750 x 500 at (50, 300).
        {"", 50, 300, 750, 500},
        // From --at to the far margins: 400 wide, so 266 high.
        {"--at 400,100", 400, 100, 400, 266},
        {"--at 100,200 --size 192,128", 100, 200, 192, 128},
        {"--at 100,200 --size 384,0", 100, 200, 384, 256},  // the height follows the proportions
        {"--size 0,64", 377, 518, 96, 64},                  // centred in the margins
    };
    TempDir dir;
    for (const Case &c : cases) {
        std::string out = dir.File("out.pdf");
        Result r = RunQ9img("print " + Q(SAMPLE) + " -o " + Q(out) + " --dpi 100 " + c.options);
        ASSERT_EQ(r.status, 0) << c.options << ": " << r.err;
        RgbPixels rendered = RenderPdfPage(out, 1, 100);
        std::vector<PlacedPixels> placed = {{c.x, c.y, c.width, c.height, pixels}};
        // The sample is a photograph, not flat blocks: the rectangle is checked by its white surround.
        EXPECT_TRUE(WhiteElsewhere(rendered, placed, 1)) << c.options;
        // Edge 0 is the top-left corner and edge 1 the bottom-right; in the first case the points
        // are (51, 301) and (798, 798). White surroundings alone would also pass for an image
        // drawn too small, which these points rule out.
        for (int edge : {0, 1}) {
            // Just inside each corner the image shows: not white.
            int x = edge ? c.x + c.width - 2 : c.x + 1, y = edge ? c.y + c.height - 2 : c.y + 1;
            const uint8_t *got = &rendered.rgb[(size_t(y) * rendered.width + x) * 3];
            EXPECT_FALSE(got[0] == 255 && got[1] == 255 && got[2] == 255) << c.options << " at " << x << "," << y;
        }
    }
}

TEST(PrintCommand, PrinterFromTheOptionOrTheProfile) {
    TempDir dir;
    std::string port = dir.File("port.pdf");
    // The printer text holds name, driver and port, separated by commas, and the port is the
    // output file. The driver name is accepted in lower case.
    Result r = RunQ9img("print " + Q(SAMPLE) + " --printer " + Q("Office Legal 72,pdf," + port));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<PdfPageSize> sizes = PdfPageSizes(port);
    ASSERT_EQ(sizes.size(), 1u);
    // No --paper is given, so the Legal height, 14 inches x 72 = 1008 points, has to come from the
    // printer's name.
    EXPECT_NEAR(sizes[0].height, 1008, 0.01);

    std::string profile = dir.File("win.ini"), fromProfile = dir.File("profile.pdf");
    // With neither -o nor --printer, the device line of the [windows] section supplies the same
    // three parts.
    std::string ini = "[windows]\ndevice=Default A4,PDF," + fromProfile + "\n";
    WriteFileBytes(profile, std::vector<uint8_t>(ini.begin(), ini.end()));
    r = RunQ9img("print " + Q(SAMPLE) + " " + Q(SAMPLE), "Q9_PROFILE=" + Q(profile));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(PdfPageSizes(fromProfile).size(), 2u);

    // This profile was never written, so there is no printer to fall back on and the command must
    // fail.
    r = RunQ9img("print " + Q(SAMPLE), "Q9_PROFILE=" + Q(dir.File("none.ini")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no default printer"), std::string::npos) << r.err;
}

TEST(PrintCommand, StandardOutputGetsTheWholePdf) {
    TempDir dir;
    std::string piped = dir.File("piped.pdf");
    // The redirection is part of the arguments, so the shell sends the PDF to the file and r.out
    // does not receive it.
    Result r = RunQ9img("print " + Q(SAMPLE) + " " + Q(SAMPLE) + " -o - --paper Legal > " + Q(piped));
    ASSERT_EQ(r.status, 0) << r.err;
    // Standard output carries the PDF itself, so the page count must go to standard error or it
    // would end up inside the document.
    EXPECT_NE(r.err.find("pages=2"), std::string::npos) << r.err;
    EXPECT_TRUE(PdfChecks(piped));
    EXPECT_EQ(PdfPageSizes(piped).size(), 2u);
    EXPECT_EQ(ListNames(dir.path()), std::vector<std::string>{"piped.pdf"});
}

TEST(PrintCommand, FailuresLeaveTheEarlierFile) {
    TempDir dir;
    std::string out = dir.File("out.pdf");
    const std::string earlier = "the earlier file\n";
    struct Case {
        std::string arguments, message;
    } cases[] = {
        {"print " + Q(SAMPLE) + " " + Q(dir.File("missing.bmp")) + " -o " + Q(out), "missing.bmp"},
        {"print " + Q(SAMPLE) + " --printer " + Q("Name,PCL," + out), "no printer driver PCL"},
        {"print " + Q(SAMPLE) + " --printer " + Q("Letter,PDF," + out) + " --paper A4", "cannot be opened"},
        {"print " + Q(SAMPLE) + " -o " + Q(out) + " --at 900,100", "no room"},
        {"print " + Q(SAMPLE) + " -o " + Q(out) + " --size 0,0", "prints nothing"},
        // Smaller than a printer pixel: an empty job.
        {"print " + Q(SAMPLE) + " -o " + Q(out) + " --size 1,1 --dpi 72",
         "smaller than a printer pixel at this size; nothing was printed; " + out + " left as it was"},
        {"print " + Q(SAMPLE) + " -o " + Q(out) + " --dpi 10", "--dpi expects"},
        {"print " + Q(SAMPLE) + " -o " + Q(out) + " --paper A5", "--paper expects"},
        {"print -o " + Q(out), "no image given"},
        {"print " + Q(SAMPLE) + " --paper A4", "--paper and --dpi"},
        {"print " + Q(SAMPLE) + " -o " + Q(dir.File("missing/out.pdf")), "escape result -1"},
    };
    for (const Case &c : cases) {
        WriteFileBytes(out, std::vector<uint8_t>(earlier.begin(), earlier.end()));
        Result r = RunQ9img(c.arguments);
        EXPECT_EQ(r.status, 1) << c.arguments;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.arguments << ": " << r.err;
        EXPECT_EQ(ReadFileText(out), earlier) << c.arguments;
        EXPECT_EQ(ListNames(dir.path()), std::vector<std::string>{"out.pdf"}) << c.arguments;
    }
    // A link at OUT is refused: neither it nor the file it names changes.
    std::string link = dir.File("link.pdf");
    ASSERT_EQ(symlink(out.c_str(), link.c_str()), 0);
    Result r = RunQ9img("print " + Q(SAMPLE) + " -o " + Q(link));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("symbolic link"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFileText(out), earlier);
    EXPECT_EQ(ListNames(dir.path()), (std::vector<std::string>{"link.pdf", "out.pdf"}));

    Result help = RunQ9img("print --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: q9img print IN... -o OUT.pdf"), std::string::npos);
}

}  // namespace

namespace {

double Psnr(const RgbPixels &a, const RgbPixels &b) {
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size() || a.rgb.empty()) return 0;
    double squares = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) {
        double d = double(a.rgb[i]) - double(b.rgb[i]);
        squares += d * d;
    }
    double mean = squares / double(a.rgb.size());
    return mean == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mean);
}

// The document says what it is: PDF 1.5, its title, its producer and its
// date.  A bilevel page is Group 4 and renders to its own pixels exactly; a
// photo with --jpeg Q is a JPEG image as good as cjpeg's at that quality.
TEST(PrintCommand, CompactPagesAndATruthfulDocument) {
    TempDir dir;
    // One device pixel an image pixel: 300 pixels at 300 dpi are one inch.
    std::string page = dir.File("page.tif"), photo = dir.File("photo.bmp"), pdf = dir.File("job.pdf");
    auto ink = [](uint32_t x, uint32_t y) { return uint32_t((x / 7 + y / 11) % 3 == 0); };
    ImageHolder bilevel(MakeImage(IMAGE_BW, 300, 300, ink));
    ASSERT_EQ(q9_WriteImageFile(bilevel.get(), page.c_str(), Q9_FILE_TYPE(FORMAT_TIF, DEPTH_BW_G4)), 0u);
    auto colour = [](uint32_t x, uint32_t y) {
        return uint32_t((x * 255 / 299) << 16 | (y * 255 / 199) << 8 | ((x * y / 37) & 255));
    };
    ImageHolder picture(MakeImage(IMAGE_RGB, 300, 200, colour));
    ASSERT_EQ(q9_WriteImageFile(picture.get(), photo.c_str(), Q9_FILE_TYPE(FORMAT_BMP, DEPTH_RGB24)), 0u);

    Result r = RunQ9img("print " + Q(page) + " " + Q(photo) + " -o " + Q(pdf) +
                        " --at 100,100 --size 100,100 --jpeg 90 --title 'A test job'");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(PdfChecks(pdf));
    std::string info;
    ASSERT_EQ(RunCommand("pdfinfo " + Q(pdf), &info), 0);
    for (const char *line :
         {"Title:           A test job\n", "Producer:        q9img ", "CreationDate:    ", "PDF version:     1.5\n"})
        EXPECT_NE(info.find(line), std::string::npos) << line << " in\n" << info;

    std::vector<PdfImage> images = PdfImages(pdf);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].encoding, "ccitt");
    EXPECT_EQ(images[1].encoding, "jpeg");
    EXPECT_EQ(images[1].color, "rgb");

    // Rendered by poppler's Cairo back end, which draws an image placed one
    // pixel to a device pixel without resampling (pdftoppm blends the edges).
    ASSERT_EQ(RunCommand("pdftocairo -png -r 300 -f 1 -l 1 -singlefile " + Q(pdf) + " " + Q(dir.File("page1")) +
                         " && pngtopnm " + Q(dir.File("page1.png")) + " > " + Q(dir.File("page1.ppm"))),
              0);
    RgbPixels rendered = ReadPnm(dir.File("page1.ppm"));
    ASSERT_EQ(rendered.width, 2550u);
    for (uint32_t y = 0; y < 300; ++y)
        for (uint32_t x = 0; x < 300; ++x) {
            const uint8_t *p = &rendered.rgb[((size_t(300 + y) * rendered.width) + 300 + x) * 3];
            ASSERT_EQ(p[0], ink(x, y) ? 255 : 0) << x << "," << y;  // index 1 is white
        }

    // The JPEG the page holds against cjpeg's of the same pixels and quality.
    ASSERT_EQ(RunCommand("cd " + Q(dir.path()) + " && pdfimages -f 2 -l 2 -j " + Q(pdf) + " img"), 0);
    std::string ppm = dir.File("photo.ppm");
    RgbPixels original = ToRgb(picture.get());
    ASSERT_TRUE(WritePpm(ppm, original));
    ASSERT_EQ(RunCommand("djpeg -outfile " + Q(dir.File("ours.ppm")) + " " + Q(dir.File("img-000.jpg")) +
                         " && cjpeg "
                         "-quality 90 -outfile " +
                         Q(dir.File("peer.jpg")) + " " + Q(ppm) + " && djpeg -outfile " + Q(dir.File("peer.ppm")) +
                         " " + Q(dir.File("peer.jpg"))),
              0);
    double ours = Psnr(ReadPnm(dir.File("ours.ppm")), original), peer = Psnr(ReadPnm(dir.File("peer.ppm")), original);
    EXPECT_GT(ours, 25);  // a picture, not noise (the pattern is hard for any JPEG coder)
    EXPECT_NEAR(ours, peer, 1.0);

    // Without --title the document is named after the first input.
    ASSERT_EQ(RunQ9img("print " + Q(photo) + " -o " + Q(pdf)).status, 0);
    ASSERT_EQ(RunCommand("pdfinfo " + Q(pdf), &info), 0);
    EXPECT_NE(info.find("Title:           photo.bmp\n"), std::string::npos) << info;
    EXPECT_EQ(PdfImages(pdf)[0].encoding, "image");  // lossless without --jpeg
}

}  // namespace
