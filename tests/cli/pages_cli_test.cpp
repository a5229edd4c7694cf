// The command and the pages of a file, and photos in true colour: info tells
// what the peers tell of every format without decoding the pixels; convert
// takes any page of a TIFF file and appends pages to one, and says which page
// it took of several; print prints every page; a JPEG is drawn exactly as
// djpeg decodes it and printed as an RGB image.
#include <map>
#include <sstream>

#include "pdf_peers.h"
#include "q9test.h"
#include "run_q9img.h"

using namespace q9clitest;
using q9test::TempDir;

namespace {

using Lines = std::map<std::string, std::string>;

// info's report: the file's lines, then each page's.
struct Report {
    Lines file;
    std::vector<Lines> pages;
};

// Lines go to the file's map until the first "page=", and each such line opens a new map that also
// keeps the page key itself. So "pages=2", "page=0", "width=19", "page=1" gives one file entry and
// two pages, the first with two keys.
Report ParseInfo(const std::string &text) {
    Report report;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t equals = line.find('=');
        // A line without an equals sign is ignored, and a value may itself contain one, since only
        // the first splits the line.
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        if (key == "page") report.pages.emplace_back();
        (report.pages.empty() ? report.file : report.pages.back())[key] = value;
    }
    return report;
}

// identify's view of each page: width, height, resolution, its unit, compression, pages.
struct Seen {
    // Kept as text, so that sizes and page counts compare directly with info's strings; only
    // resolutions are turned into numbers.
    std::string width, height, xres, yres, unit, compression, pages;
};

// The format prints seven words for each page, which the loop reads back by white space, so an
// incomplete last record is dropped. The command's status is checked with EXPECT because ASSERT
// cannot be used in a function that returns a value.
std::vector<Seen> Identify(const std::string &path) {
    std::string out;
    EXPECT_EQ(q9test::RunCommand("identify -format '%w %h %x %y %U %C %n\\n' " + Q(path) + " 2>/dev/null", &out), 0);
    std::vector<Seen> pages;
    std::istringstream in(out);
    Seen seen;
    while (in >> seen.width >> seen.height >> seen.xres >> seen.yres >> seen.unit >> seen.compression >> seen.pages)
        pages.push_back(seen);
    return pages;
}

// tiffinfo's "Compression Scheme" of each directory, in info's words.
std::vector<std::string> TiffinfoCompressions(const std::string &path) {
    // The status of tiffinfo is not checked here; the caller compares the number of schemes with
    // the number of pages instead.
    std::string out;
    q9test::RunCommand("tiffinfo " + Q(path) + " 2>/dev/null", &out);
    const std::map<std::string, std::string> words = {
        {"None", "none"},         {"CCITT Group 4", "group4"}, {"CCITT Group 3", "group3"}, {"LZW", "lzw"},
        {"PackBits", "packbits"}, {"AdobeDeflate", "deflate"}, {"CCITT RLE", "ccitt-rle"},  {"Deflate", "deflate"},
    };
    std::vector<std::string> found;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const size_t at = line.find("Compression Scheme: ");
        if (at == std::string::npos) continue;
        // 20 is the length of "Compression Scheme: ", its final space included, so the rest of the
        // line is the bare scheme name.
        const std::string scheme = line.substr(at + 20);
        // A scheme missing from the table is passed on in tiffinfo's own words, so a mismatch
        // shows its name in the test's output.
        found.push_back(words.count(scheme) ? words.at(scheme) : scheme);
    }
    return found;
}

// Throws when the text does not start with a number, as with the empty string of a key that info
// did not print.
double Number(const std::string &text) { return std::stod(text); }

// Other programs serve as the reference: identify for sizes, resolutions and page counts, tiffinfo
// for the compression of TIFF pages. Only the depth of the first page is written down by hand, in
// the table of cases.
TEST(PagesCommand, InfoTellsWhatIdentifyAndTiffinfoTellOfEveryFormat) {
    TempDir dir;
    auto file = [&](const std::string &name) { return dir.File(name); };
    // Pages made by us, a multi-page file made of them by libtiff, and files
    // ImageMagick makes with what we do not write.
    ASSERT_EQ(
        RunQ9img("convert " + Q(SAMPLE) + " " + Q(file("p1.tif")) + " --depth bw-g4 --xres 11811 --yres 7874").status,
        0);
    ASSERT_EQ(RunQ9img("convert " + Q(SAMPLE) + " " + Q(file("p2.tif")) + " --depth gray8-packbits --rotate").status,
              0);
    ASSERT_EQ(RunQ9img("convert " + Q(SAMPLE) + " " + Q(file("p3.tif")) + " --depth cmap256").status, 0);
    // The joined file has pages of different depth and compression, so a report that repeated the
    // first page's values for the others would fail.
    ASSERT_EQ(q9test::RunCommand("tiffcp " + Q(file("p1.tif")) + " " + Q(file("p2.tif")) + " " + Q(file("p3.tif")) +
                                 " " + Q(file("three.tif"))),
              0);
    const std::string magick = "convert " + Q(SAMPLE) + " ";
    ASSERT_EQ(q9test::RunCommand(magick + "-compress LZW " + Q(file("lzw.tif"))), 0);
    ASSERT_EQ(q9test::RunCommand(magick + "-compress Zip -units PixelsPerCentimeter -density 40 " + Q(file("zip.tif"))),
              0);
    ASSERT_EQ(q9test::RunCommand(magick + "-units PixelsPerInch -density 300 " + Q(file("dense.jpg"))), 0);
    ASSERT_EQ(q9test::RunCommand(magick + "-colorspace Gray " + Q(file("gray.jpg"))), 0);
    ASSERT_EQ(q9test::RunCommand(magick + "-interlace Plane " + Q(file("progressive.jpg"))), 0);
    ASSERT_EQ(q9test::RunCommand(magick + "-compress RLE -type Palette " + Q(file("rle8.bmp"))), 0);
    for (const char *name : {"photo.gif", "photo.pcx", "photo.tga", "photo.bmp"})
        ASSERT_EQ(RunQ9img("convert " + Q(SAMPLE) + " " + Q(file(name))).status, 0);
    // Both runs write to the same name, the second finding the file the first one left. The number
    // of pages is then checked against identify's count.
    for (int page = 0; page < 2; ++page)
        ASSERT_EQ(RunQ9img("convert " + Q(SAMPLE) + " " + Q(file("two.dcx"))).status, 0);

    struct Case {
        const char *name;
        const char *depth;  // of the first page
    } cases[] = {
        {"three.tif", "bw-g4"}, {"lzw.tif", "rgb24"},         {"zip.tif", "rgb24"},    {"dense.jpg", "rgb24"},
        {"gray.jpg", "gray8"},  {"progressive.jpg", "rgb24"}, {"rle8.bmp", "cmap256"}, {"photo.gif", "cmap256"},
        {"photo.pcx", "rgb24"}, {"photo.tga", "rgb24"},       {"photo.bmp", "rgb24"},  {"two.dcx", "rgb24"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = file(c.name);
        Result r = RunQ9img("info " + Q(path));
        ASSERT_EQ(r.status, 0) << r.err;
        Report report = ParseInfo(r.out);
        std::vector<Seen> seen = Identify(path);
        // Must stop the test here, since seen[0] is read next; likewise the page counts must agree
        // before the loop indexes both lists with one i.
        ASSERT_FALSE(seen.empty());
        // Looking up a key that info did not print yields an empty string, so a missing line fails
        // the comparison.
        EXPECT_EQ(report.file["pages"], seen[0].pages);
        ASSERT_EQ(report.pages.size(), seen.size());
        EXPECT_EQ(report.pages[0]["depth"], c.depth);
        const bool tiff = report.file["format"] == "tif";
        const std::vector<std::string> schemes = tiff ? TiffinfoCompressions(path) : std::vector<std::string>{};
        if (tiff) {
            // The loop below reads schemes[i] for every page, so a shorter list has to end the
            // test first.
            ASSERT_EQ(schemes.size(), seen.size());
        }
        for (size_t i = 0; i < seen.size(); ++i) {
            SCOPED_TRACE("page " + std::to_string(i));
            Lines &page = report.pages[i];
            EXPECT_EQ(page["page"], std::to_string(i));
            EXPECT_EQ(page["width"], seen[i].width);
            EXPECT_EQ(page["height"], seen[i].height);
            // The resolution in the file's own unit; pixels per metre are
            // a hundred times identify's pixels per centimetre.
            const std::string unit = page["resunit"];
            // Without a unit there is no resolution to compare, and info may say either that there
            // is none or that the numbers only give an aspect ratio.
            if (seen[i].unit == "Undefined") {
                EXPECT_TRUE(unit == "none" || unit == "aspect") << unit;
            } else {
                // A file in pixels per metre that identify shows as 40 per centimetre must read
                // 4000 in info, give or take 1; in the other units the scale is 1 and the
                // tolerance 0.01.
                const double scale = unit == "ppm" ? 100 : 1;
                // Inches always require dpi. For centimetres info may keep ppm, and anything else
                // must be dpcm.
                EXPECT_EQ(unit, seen[i].unit == "PixelsPerInch" ? "dpi" : unit == "ppm" ? "ppm" : "dpcm");
                // The axes are checked apart, and p1.tif was given unequal resolutions, so swapped
                // values would be noticed.
                EXPECT_NEAR(Number(page["xres"]), Number(seen[i].xres) * scale, 0.01 * scale);
                EXPECT_NEAR(Number(page["yres"]), Number(seen[i].yres) * scale, 0.01 * scale);
            }
            const std::string &compression = page["compression"];
            // TIFF pages are judged by tiffinfo alone and take the first branch; the others go by
            // identify's word. A progressive JPEG is told by the case's name, because identify's
            // word for it is the same JPEG.
            if (tiff) {
                EXPECT_EQ(compression, schemes[i]);
            } else if (seen[i].compression == "JPEG") {
                EXPECT_EQ(compression, std::string(c.name) == "progressive.jpg" ? "jpeg-progressive" : "jpeg");
            } else if (seen[i].compression == "RLE") {
                EXPECT_EQ(compression, "rle8");
            } else if (seen[i].compression != "Undefined") {  // identify names no PCX compression
                EXPECT_EQ(compression, seen[i].compression == "LZW" ? "lzw" : "none");
            }
        }
    }

    // The headers alone: a file cut off inside its pixels is described as the whole one.
    std::vector<uint8_t> bytes = q9test::ReadFileBytes(file("p1.tif"));
    // Dropping the last 20 bytes loses pixel data only, so info must still succeed while convert
    // must fail on the same file.
    bytes.resize(bytes.size() - 20);
    q9test::WriteFileBytes(file("cut.tif"), bytes);
    Result whole = RunQ9img("info " + Q(file("p1.tif"))), cut = RunQ9img("info " + Q(file("cut.tif")));
    ASSERT_EQ(cut.status, 0) << cut.err;
    // Compared from the end of the first line on, so the two reports may differ in that line and
    // nowhere else.
    EXPECT_EQ(cut.out.substr(cut.out.find('\n')), whole.out.substr(whole.out.find('\n')));
    // A read finds the coded rows cut off, and says so rather than hand back a part-blank page.
    Result read = RunQ9img("convert " + Q(file("cut.tif")) + " " + Q(file("cut.bmp")));
    EXPECT_EQ(read.status, 1);
    EXPECT_NE(read.err.find("damaged: Group 4 data"), std::string::npos) << read.err;
}

// Pages count from 0 throughout: in what an append prints, in --page and in the error for a page
// beyond the last.
TEST(PagesCommand, ConvertTakesAnyPageAppendsPagesAndSaysWhichPageItTook) {
    TempDir dir;
    const std::string fax = dir.File("fax.tif");
    // Three different pages appended to a new file.
    const char *operations[] = {"", "--rotate", "--flip-lr"};
    for (int i = 0; i < 3; ++i) {
        Result r = RunQ9img("convert " + Q(SAMPLE) + " " + Q(fax) + " --append --depth bw-g4 " + operations[i]);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "page=" + std::to_string(i) + "\n");
    }
    EXPECT_EQ(ParseInfo(RunQ9img("info " + Q(fax)).out).file["pages"], "3");
    for (int i = 0; i < 3; ++i) {
        const std::string single = dir.File("single" + std::to_string(i) + ".tif");
        const std::string page = dir.File("page" + std::to_string(i) + ".bmp");
        // The same operation written to a file of its own is the reference, so a difference points
        // at appending or choosing the page and not at the operation.
        ASSERT_EQ(RunQ9img("convert " + Q(SAMPLE) + " " + Q(single) + " --depth bw-g4 " + operations[i]).status, 0);
        Result r = RunQ9img("convert " + Q(fax) + " " + Q(page) + " --page " + std::to_string(i));
        ASSERT_EQ(r.status, 0) << r.err;
        // With --page given nothing may be printed on the error stream; the run below leaves it
        // out, succeeds too, but must say which page it took.
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(q9test::FirstDifference(q9test::ReadRgbFile(page), q9test::ReadRgbFile(single)), "") << "page " << i;
    }
    Result r = RunQ9img("convert " + Q(fax) + " " + Q(dir.File("first.bmp")));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, fax + ": page 0 of 3 pages converted (--page N for another)\n");
    // The file's pages are 0, 1 and 2, so 3 is the first number that must be refused.
    r = RunQ9img("convert " + Q(fax) + " " + Q(dir.File("none.bmp")) + " --page 3");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, fax + ": the TIFF file has no page 3: it holds 3 (error 3)\n");
    // Standard input: the page of a TIFF file found by its signature.
    r = RunQ9img("convert - " + Q(dir.File("piped.bmp")) + " --page 2 < " + Q(fax));
    ASSERT_EQ(r.status, 0) << r.err;
    // page2.bmp is what the loop above took from the same file by name, so both ways of reading
    // must agree.
    EXPECT_EQ(
        q9test::FirstDifference(q9test::ReadRgbFile(dir.File("piped.bmp")), q9test::ReadRgbFile(dir.File("page2.bmp"))),
        "");
    r = RunQ9img("convert " + Q(SAMPLE) + " " + Q(dir.File("out.gif")) + " --append");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--append adds pages to TIFF and DCX files only"), std::string::npos) << r.err;

    // Every page printed, a page each.
    r = RunQ9img("print " + Q(fax) + " " + Q(SAMPLE) + " -o " + Q(dir.File("job.pdf")));
    ASSERT_EQ(r.status, 0) << r.err;
    // Three pages from the TIFF file and one from the sample make 4, and the PDF itself is counted
    // as well as the printed number.
    EXPECT_EQ(r.out, "pages=4\n");
    EXPECT_EQ(q9test::PdfPageSizes(dir.File("job.pdf")).size(), 4u);
}

// The photo is followed through render, print and info, first as they treat it by default and then
// with the palette asked for.
TEST(PagesCommand, EveryCommandShowsAJpegInTrueColour) {
    TempDir dir;
    const std::string photo = dir.File("photo.jpg"), shot = dir.File("shot.bmp"), decoded = dir.File("djpeg.ppm");
    ASSERT_EQ(RunQ9img("convert " + Q(SAMPLE) + " " + Q(photo) + " --quality 90").status, 0);
    ASSERT_EQ(q9test::RunCommand("djpeg -ppm " + Q(photo) + " > " + Q(decoded)), 0);
    Result r = RunQ9img("render " + Q(photo) + " -o " + Q(shot) + " --screen 24");
    ASSERT_EQ(r.status, 0) << r.err;
    // An empty difference means every pixel matches; no tolerance is allowed for the decoder.
    EXPECT_EQ(q9test::FirstDifference(q9test::ReadRgbFile(shot), q9test::ReadPnm(decoded)), "");

    const std::string pdf = dir.File("photo.pdf");
    r = RunQ9img("print " + Q(photo) + " -o " + Q(pdf));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<q9test::PdfImage> images = q9test::PdfImages(pdf);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].color, "rgb");

    // The first call decodes the pixels and the second does not, yet both must report the same
    // kind.
    EXPECT_NE(RunQ9img("info --decode " + Q(photo)).out.find("kind=rgb\nbits=24\n"), std::string::npos);
    EXPECT_NE(RunQ9img("info " + Q(photo)).out.find("kind=rgb\n"), std::string::npos);
    // The library's own 256 colours, when asked for, in every command.
    EXPECT_NE(RunQ9img("info --decode --jpeg-read palette " + Q(photo)).out.find("kind=cmap256\n"), std::string::npos);
    r = RunQ9img("print " + Q(photo) + " -o " + Q(pdf) + " --jpeg-read palette");
    ASSERT_EQ(r.status, 0) << r.err;
    // The second print wrote over the same PDF, so its images have to be read again before they
    // are checked.
    images = q9test::PdfImages(pdf);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].color, "index");
    // The whole message is compared, so it must list the accepted words and quote the one refused.
    EXPECT_EQ(RunQ9img("info --jpeg-read sepia " + Q(photo)).err,
              "q9img: --jpeg-read expects rgb, palette or gray, not 'sepia'\n");
}

}  // namespace
