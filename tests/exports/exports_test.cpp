// The shared library exports exactly the q9_ functions that the module
// definition file lists, and the stand-in exactly the functions its header
// declares: nothing internal leaks out, and the lists keep up.
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "q9test.h"

namespace {

// Compares the symbols nm finds in each built shared library with a list parsed from the sources.
// DynamicSymbols supplies the built side for both libraries; DefNames reads the module definition
// file for one, and StandInDeclarations scans a header for the other. The tests then take the
// difference in both directions, so a failure names the functions that are extra as well as those
// that are absent.
struct Symbol {
    std::string type;
    std::string name;
};

std::string LibraryPath(const char *name = "libq9img.so") { return std::string(Q9_BINARY_DIR) + "/lib/" + name; }

// nm -D --defined-only lines: "address type name[@version]".
std::vector<Symbol> DynamicSymbols(const std::string &library = LibraryPath()) {
    std::string output;
    int status = q9test::RunCommand("nm -D --defined-only " + q9test::ShellQuote(library), &output);
    // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void. The
    // callers check for an empty result or compare it with a list.
    EXPECT_EQ(status, 0) << "nm failed on " << library;
    std::vector<Symbol> symbols;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string address, type, name;
        // Lines without all three fields, such as blank ones, are skipped.
        if (!(fields >> address >> type >> name)) continue;
        // The version node of the linker script shows as an absolute symbol.
        if (type == "A" && (name.rfind("Q9IMG_", 0) == 0 || name.rfind("Q9WIN_", 0) == 0)) continue;
        // Cuts a version suffix at the first @, so q9_Crop@@NODE becomes q9_Crop and can be
        // compared with the plain names in the lists.
        size_t at = name.find('@');
        if (at != std::string::npos) name.erase(at);
        symbols.push_back({type, name});
    }
    return symbols;
}

std::set<std::string> DefNames() {
    std::ifstream def(std::string(Q9_SOURCE_DIR) + "/exports/q9img.def");
    EXPECT_TRUE(def.good());
    std::set<std::string> names;
    bool inExports = false;
    std::string line;
    while (std::getline(def, line)) {
        // A semicolon starts a comment in a definition file. Without one, find gives npos and
        // substr keeps the whole line.
        line = line.substr(0, line.find(';'));
        std::istringstream fields(line);
        std::string word;
        if (!(fields >> word)) continue;
        if (word == "EXPORTS") {
            inExports = true;
            continue;
        }
        // Only the first word of a line is taken, so an ordinal or attribute after the name does
        // no harm. Lines before EXPORTS are ignored.
        if (inExports) names.insert(word);
    }
    return names;
}

std::string Join(const std::set<std::string> &names) {
    std::string text;
    for (const std::string &name : names) text += " " + name;
    return text;
}

TEST(Exports, OnlyQ9FunctionsLeaveTheLibrary) {
    ASSERT_TRUE(q9test::HaveTool("nm"));
    std::vector<Symbol> symbols = DynamicSymbols();
    // With no symbols the loop below would pass without checking anything.
    ASSERT_FALSE(symbols.empty());
    for (const Symbol &symbol : symbols) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(symbol.name.rfind("q9_", 0), 0u) << "exported: " << symbol.name;
        // T is a function in the code section and W a weak symbol; exported data would show
        // another letter.
        EXPECT_TRUE(symbol.type == "T" || symbol.type == "W") << symbol.name << " is of type " << symbol.type;
    }
}

TEST(Exports, ExportedNamesAreExactlyTheDefFile) {
    std::set<std::string> exported;
    for (const Symbol &symbol : DynamicSymbols()) exported.insert(symbol.name);
    std::set<std::string> listed = DefNames();
    ASSERT_FALSE(listed.empty());
    std::set<std::string> missingFromDef, notExported;
    for (const std::string &name : exported)
        if (!listed.count(name)) missingFromDef.insert(name);
    for (const std::string &name : listed)
        if (!exported.count(name)) notExported.insert(name);
    EXPECT_TRUE(missingFromDef.empty()) << "exported but not in exports/q9img.def:" << Join(missingFromDef);
    EXPECT_TRUE(notExported.empty()) << "in exports/q9img.def but not exported:" << Join(notExported);
}

// Every function q9win.h declares: "Q9WIN_EXPORT type WINAPI Name(".
std::set<std::string> StandInDeclarations() {
    std::ifstream header(std::string(Q9_SOURCE_DIR) + "/include/q9win.h");
    EXPECT_TRUE(header.good());
    const std::string text((std::istreambuf_iterator<char>(header)), std::istreambuf_iterator<char>());
    std::set<std::string> names;
    for (size_t at = text.find("Q9WIN_EXPORT "); at != std::string::npos; at = text.find("Q9WIN_EXPORT ", at + 1)) {
        // "void *WINAPI GlobalLock(" has no space before the convention.
        size_t convention = text.find("WINAPI ", at), end = text.find_first_of(";(", at);
        // The convention has to come before the first semicolon or bracket; otherwise the WINAPI
        // found belongs to some later declaration.
        if (convention == std::string::npos || convention > end) continue;
        // Skips the 7 characters of "WINAPI " and any further spaces: from "void *WINAPI
        // GlobalLock(" the name starts at the G.
        size_t name = text.find_first_not_of(' ', convention + 7);
        size_t after = text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_", name);
        if (after != std::string::npos && text[after] == '(') names.insert(text.substr(name, after - name));
    }
    return names;
}

TEST(Exports, TheStandInExportsExactlyWhatItsHeaderDeclares) {
    ASSERT_TRUE(q9test::HaveTool("nm"));
    const std::set<std::string> declared = StandInDeclarations();
    // Checks the scan itself first, so a header layout it cannot follow fails here and not as a
    // long list of undeclared names.
    ASSERT_GT(declared.size(), 40u);
    ASSERT_TRUE(declared.count("GlobalAlloc") && declared.count("q9win_FailNth"));
    std::set<std::string> exported, undeclared, missing;
    for (const Symbol &symbol : DynamicSymbols(LibraryPath("libq9win.so"))) {
        exported.insert(symbol.name);
        if (!declared.count(symbol.name)) undeclared.insert(symbol.name);
        EXPECT_EQ(symbol.type, "T") << symbol.name << " is of type " << symbol.type;
    }
    for (const std::string &name : declared)
        if (!exported.count(name)) missing.insert(name);
    EXPECT_TRUE(undeclared.empty()) << "exported but not declared in q9win.h:" << Join(undeclared);
    EXPECT_TRUE(missing.empty()) << "declared in q9win.h but not exported:" << Join(missing);
}

}  // namespace
