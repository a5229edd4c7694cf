// Running the q9img command from a test: its status and both output streams.
#pragma once

#include <string>
#include <vector>

#include "q9test.h"

namespace q9clitest {

const std::string SAMPLE = std::string(Q9_SOURCE_DIR) + "/samples/sample.bmp";
const std::string Q9IMG = std::string(Q9_BINARY_DIR) + "/bin/q9img";

struct Result {
    int status;
    std::string out;
    std::string err;
};

inline std::string Q(const std::string &path) { return q9test::ShellQuote(path); }

// Runs "before q9img arguments" in the shell: before may set limits or
// change the user (ulimit -f 64;, setpriv ...).
inline Result RunQ9imgAs(const std::string &before, const std::string &arguments) {
    q9test::TempDir scratch;
    std::string errors = scratch.File("stderr");
    Result result;
    result.status = q9test::RunCommand(before + " " + Q(Q9IMG) + " " + arguments + " 2>" + Q(errors), &result.out);
    std::vector<uint8_t> bytes = q9test::ReadFileBytes(errors);
    result.err.assign(bytes.begin(), bytes.end());
    return result;
}

inline Result RunQ9img(const std::string &arguments) { return RunQ9imgAs("", arguments); }

}  // namespace q9clitest
