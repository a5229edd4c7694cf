// The Windows profile the default printer is read from.
#include <cstdlib>
#include <cstring>
#include <string>

#include "q9test.h"

using namespace q9test;

namespace {

// Points $Q9_PROFILE at a file of the given text for the length of a test.
class ProfileFile {
public:
    // Writes the text byte for byte, so line endings reach the parser unchanged, and then points
    // the variable at the finished file.
    explicit ProfileFile(const std::string &text) {
        std::string path = dir_.File("win.ini");
        WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
        setenv("Q9_PROFILE", path.c_str(), 1);
    }
    // The destructor body runs before dir_ is destroyed, so the variable is cleared before the
    // folder it points into goes.
    ~ProfileFile() { unsetenv("Q9_PROFILE"); }
    std::string path() const { return dir_.File("win.ini"); }

private:
    TempDir dir_;
};

std::string Profile(const char *section, const char *key, const char *defaultValue, DWORD size = 80,
                    DWORD *length = nullptr) {
    // Eight spare bytes follow the size passed to the call, and the filler lets the check below
    // notice a write beyond it. The result stops at the first null, so lists of names have to be
    // read with a direct call instead.
    std::string buffer(size + 8, '#');
    DWORD got = GetProfileStringA(section, key, defaultValue, &buffer[0], size);
    if (length) *length = got;
    EXPECT_EQ(buffer[size + 1], '#') << "wrote past the buffer";
    return std::string(buffer.c_str());
}

// Mixes CRLF and LF line ends, padded values, a repeated key, matched and unmatched quotes and a
// line without a value. The [windows2] section shows that a section name has to match whole.
const char PROFILE[] =
    "; the printer this machine prints on\r\n"
    "[Windows]\r\n"
    "  Device =  Office Printer,PDF,/tmp/out.pdf  \r\n"
    "load=\r\n"
    "device=the second device= is not seen\n"
    "[fonts]\n"
    "quoted = \"  spaced out  \"\n"
    "single='x'\n"
    "half=\"unmatched\n"
    "no equals sign here\n"
    "[windows2]\n"
    "device=other\n";

TEST(Profile, ValuesAreFoundByCaseBlindNamesAndTrimmed) {
    ProfileFile file(PROFILE);
    struct Case {
        const char *section, *key, *defaultValue, *expected;
    } cases[] = {
        {"windows", "device", "", "Office Printer,PDF,/tmp/out.pdf"},  // first of a repeated key
        {"WINDOWS", "DEVICE", "", "Office Printer,PDF,/tmp/out.pdf"},
        {"windows", "load", "fallback", ""},               // present but empty is still present
        {"windows", "missing", "fallback  ", "fallback"},  // the default loses trailing blanks
        {"windows", "missing", nullptr, ""},
        {"fonts", "quoted", "", "  spaced out  "},  // quotes keep the blanks inside them
        {"fonts", "single", "", "x"},
        {"fonts", "half", "", "\"unmatched"},
        {"fonts", "no equals sign here", "d", "d"},
        {"windows2", "device", "", "other"},
        {"nosuch", "device", "d", "d"},
    };
    for (const Case &c : cases) {
        DWORD length = 0;
        EXPECT_EQ(Profile(c.section, c.key, c.defaultValue, 80, &length), c.expected)
            << "[" << c.section << "] " << c.key;
        // The returned length leaves out the terminating null.
        EXPECT_EQ(length, std::strlen(c.expected)) << c.key;
    }
}

TEST(Profile, LongValuesAreCutToTheBuffer) {
    ProfileFile file("[windows]\ndevice=0123456789\n");
    DWORD length = 0;
    // A size of 5 leaves room for four characters and the null; a size of 1 leaves room for the
    // null alone.
    EXPECT_EQ(Profile("windows", "device", "", 5, &length), "0123");
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(Profile("windows", "device", "", 1, &length), "");
    EXPECT_EQ(length, 0u);
    char untouched = '#';
    // With a size of 0 not even a null is written.
    EXPECT_EQ(GetProfileStringA("windows", "device", "", &untouched, 0), 0u);
    EXPECT_EQ(untouched, '#');
    EXPECT_EQ(GetProfileStringA("windows", "device", "", nullptr, 10), 0u);
}

TEST(Profile, NullKeyListsKeysAndNullSectionListsSections) {
    ProfileFile file(PROFILE);
    char buffer[80];
    DWORD length = GetProfileStringA("fonts", nullptr, "", buffer, sizeof buffer);
    // The names take 7 + 7 + 5 = 19 bytes with their nulls, and one more null ends the list. The
    // length counts 19, so length + 1 takes in the last null. The line without an equals sign is
    // not listed as a key.
    EXPECT_EQ(std::string(buffer, length + 1), std::string("quoted\0single\0half\0", 20));
    EXPECT_EQ(buffer[length], '\0');
    length = GetProfileStringA(nullptr, nullptr, "", buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, length + 1), std::string("Windows\0fonts\0windows2\0", 24));
    // Cut short, the list still ends in two nulls.
    length = GetProfileStringA("fonts", nullptr, "", buffer, 10);
    // Of 10 bytes the last two are kept for nulls, which leaves 8 for "quoted", its null and the
    // "s" of the next name.
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(std::string(buffer, 10), std::string("quoted\0s\0\0", 10));
}

TEST(Profile, MissingFileGivesTheDefault) {
    TempDir dir;
    setenv("Q9_PROFILE", dir.File("absent.ini").c_str(), 1);
    EXPECT_EQ(Profile("windows", "device", "none"), "none");
    // Without $Q9_PROFILE the file is looked for under $HOME.
    unsetenv("Q9_PROFILE");
    const char *home = std::getenv("HOME");
    // Copied into a string because the pointer from getenv may not survive the setenv that
    // follows.
    std::string previousHome = home ? home : "";
    setenv("HOME", dir.path().c_str(), 1);
    RunCommand("mkdir -p " + ShellQuote(dir.File(".config/q9img")));
    WriteFileBytes(dir.File(".config/q9img/win.ini"), {'[', 'w', ']', '\n', 'k', '=', 'v', '\n'});
    EXPECT_EQ(Profile("w", "k", ""), "v");
    // A HOME that was not set is unset again, since an empty one would be a different state.
    if (home)
        setenv("HOME", previousHome.c_str(), 1);
    else
        unsetenv("HOME");
}

TEST(Profile, TheFileIsReadAfreshOnEveryCall) {
    ProfileFile file("[windows]\ndevice=first\n");
    EXPECT_EQ(Profile("windows", "device", ""), "first");
    std::string second = "[windows]\ndevice=second\n";
    // Rewrites the same path while the variable stays put, so a value cached from the first call
    // would show up as "first".
    WriteFileBytes(file.path(), std::vector<uint8_t>(second.begin(), second.end()));
    EXPECT_EQ(Profile("windows", "device", ""), "second");
}

}  // namespace
