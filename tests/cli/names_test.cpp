// The command keeps its own tables of format names, extensions, depth names
// and default depths (it links only the exported interface); they must say
// what the library's codec table and depth codes say.
#include <cctype>
#include <string>

#include "cli/default_depths.h"
#include "cli/names.h"
#include "core/image_record.h"
#include "dispatch/write_dispatch.h"
#include "fileio/codec_contract.h"
#include "formats/codec_table.h"
#include "q9test.h"

namespace {

std::string Upper(std::string text) {
    for (char &c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST(CommandNames, ExtensionsChooseTheFormatTheLibraryChooses) {
    for (uint32_t format = 0; format < q9::FormatCodeLimit(); ++format)
        for (const char *extension : q9::CodecFor(format).extensions) {
            if (!extension) continue;
            std::string lower = extension;
            for (char &c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
            EXPECT_EQ(q9cli::FormatForPath(std::string("dir/a.") + extension), format) << extension;
            EXPECT_EQ(q9cli::FormatForPath("a." + lower), format) << extension;
        }
    for (const char *path : {"a.JPE", "a.txt", "noextension", "a."}) EXPECT_EQ(q9cli::FormatForPath(path), 0u) << path;
}

TEST(CommandNames, EveryFormatNameIsACodecOfTheLibraryByItsExtension) {
    for (uint32_t format = 0; format < 256; ++format) {
        const q9::CodecEntry &codec = q9::CodecFor(format);
        const bool hasCodec = codec.read || codec.write || codec.writePaged;
        uint32_t parsed = 0;
        EXPECT_EQ(q9cli::ParseFormat(std::to_string(format), &parsed), hasCodec) << format;
        if (!hasCodec) continue;
        const std::string name = q9cli::FormatName(format);
        ASSERT_TRUE(q9cli::ParseFormat(name, &parsed)) << name;
        EXPECT_EQ(parsed, format) << name;
        bool isExtension = false;
        for (const char *extension : codec.extensions)
            if (extension && Upper(name) == extension) isExtension = true;
        EXPECT_TRUE(isExtension) << name << " is not an extension of format " << format;
    }
}

TEST(CommandNames, EveryDepthCodeOfTheLibraryHasANameAndNoOtherNumberIsADepth) {
    for (uint32_t depth = 0; depth < 256; ++depth) {
        const bool known = q9::FindDepthCode(depth) != nullptr;
        uint32_t parsed = 0;
        EXPECT_EQ(q9cli::ParseDepth(std::to_string(depth), &parsed), known) << depth;
        if (!known) continue;
        const std::string name = q9cli::DepthName(depth);
        EXPECT_NE(name, std::to_string(depth)) << "depth code " << depth << " has no name";
        ASSERT_TRUE(q9cli::ParseDepth(name, &parsed)) << name;
        EXPECT_EQ(parsed, depth) << name;
    }
}

TEST(CommandNames, EveryImageKindOfTheLibraryHasANameAndNoOtherNumberHasOne) {
    for (uint32_t kind = 0; kind < 256; ++kind) {
        uint8_t bits = 0;
        uint32_t colors = 0;
        EXPECT_EQ(q9cli::KindName(kind) != std::to_string(kind), q9::KindLayout(kind, &bits, &colors)) << kind;
    }
}

// What `convert` writes when no depth is asked for must be a write the
// library takes, for every format it can write and every kind of image.
TEST(CommandNames, TheDefaultDepthOfEveryFormatAndKindIsAWriteTheLibraryTakes) {
    q9test::TempDir dir;
    // The colour quantizer keeps its node pool and error rows for the next
    // call: let it build them once, and count them as the library's.
    const uint32_t start = q9win_LiveBlockCount();
    {
        q9test::ImageHolder rgb(q9test::MakeImage(IMAGE_RGB, 4, 4, q9test::PhotoPixel));
        ASSERT_EQ(q9_WriteImageFile(rgb.get(), dir.File("warm.gif").c_str(), Q9_FILE_TYPE(FORMAT_GIF, DEPTH_CMAP256)),
                  0u);
    }
    q9test::ExpectKept(int(q9win_LiveBlockCount() - start));
    const uint32_t kinds[] = {IMAGE_CMAP256, IMAGE_16COLOR, IMAGE_RGB, IMAGE_GRAY, IMAGE_BW};
    for (uint32_t format = 0; format < q9::FormatCodeLimit(); ++format) {
        const q9::CodecEntry &codec = q9::CodecFor(format);
        if (!codec.write && !codec.writePaged) continue;
        for (uint32_t kind : kinds) {
            const uint32_t depth = q9cli::DefaultDepth(format, kind);
            SCOPED_TRACE(q9cli::FormatName(format) + " " + q9cli::KindName(kind) + " as " + q9cli::DepthName(depth));
            EXPECT_NE(q9::FindDepthCode(depth), nullptr);
            // A fax page is as wide as the standard makes it.
            const uint32_t width = format == FORMAT_FAX ? 1728 : 19;
            q9test::ImageHolder image(q9test::MakeImage(kind, width, 5, [kind](uint32_t x, uint32_t y) {
                switch (kind) {
                case IMAGE_RGB: return q9test::PhotoPixel(x, y);
                case IMAGE_BW: return (x / 3 + y) & 1;
                case IMAGE_16COLOR: return (x + y) % 16;
                default: return (x * 13 + y * 7) % 256;
                }
            }));
            ASSERT_TRUE(image);
            const std::string path = dir.File("out-" + q9cli::FormatName(format) + "-" + q9cli::KindName(kind) + "." +
                                              q9cli::FormatName(format));
            EXPECT_EQ(q9_WriteImageFile(image.get(), path.c_str(), Q9_FILE_TYPE(format, depth)), 0u);
            q9test::ImageHolder back(q9_ReadImageFile(path.c_str()));  // the extension chooses the format
            ASSERT_TRUE(back);
            EXPECT_EQ(q9_GetImageWidth(back.get()), width);
        }
    }
}

}  // namespace
