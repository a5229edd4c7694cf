// The shared library exports exactly the q9_ functions that the module
// definition file lists: nothing internal leaks out, and the .def keeps up.
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "q9test.h"

namespace {

struct Symbol {
    std::string type;
    std::string name;
};

std::string LibraryPath() { return std::string(Q9_BINARY_DIR) + "/lib/libq9img.so"; }

// nm -D --defined-only lines: "address type name[@version]".
std::vector<Symbol> DynamicSymbols() {
    std::string output;
    int status = q9test::RunCommand("nm -D --defined-only " + q9test::ShellQuote(LibraryPath()), &output);
    EXPECT_EQ(status, 0) << "nm failed on " << LibraryPath();
    std::vector<Symbol> symbols;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (!(fields >> address >> type >> name)) continue;
        // The version node of the linker script shows as an absolute symbol.
        if (type == "A" && name.rfind("Q9IMG_", 0) == 0) continue;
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
        line = line.substr(0, line.find(';'));
        std::istringstream fields(line);
        std::string word;
        if (!(fields >> word)) continue;
        if (word == "EXPORTS") {
            inExports = true;
            continue;
        }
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
    ASSERT_FALSE(symbols.empty());
    for (const Symbol &symbol : symbols) {
        EXPECT_EQ(symbol.name.rfind("q9_", 0), 0u) << "exported: " << symbol.name;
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

}  // namespace
