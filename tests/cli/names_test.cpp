// The command keeps its own table of format names and extensions (it links
// only the exported interface); it must say what the library's codec table says.
#include <cctype>
#include <string>

#include "cli/names.h"
#include "fileio/codec_contract.h"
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

}  // namespace
