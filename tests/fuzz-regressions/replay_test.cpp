// Replays every input that once broke a fuzz target through that target's
// own one-input function: the target's source is compiled into this program
// with its entry points renamed.  The target's checks abort on a failure, and
// the sanitizers stop on a fault, so a broken input fails its test.
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "q9test.h"

extern "C" int FuzzTargetInitialize(int *argc, char ***argv);
extern "C" int FuzzTargetTestOneInput(const uint8_t *data, size_t size);

namespace {

// The target starts once, as the fuzzer starts it, before the first test
// (and before the leak check counts anything).
class TargetStart : public ::testing::Environment {
public:
    void SetUp() override {
        int argc = 0;
        char **argv = nullptr;
        FuzzTargetInitialize(&argc, &argv);
    }
};
::testing::Environment *const targetStart = ::testing::AddGlobalTestEnvironment(new TargetStart);

std::vector<std::string> Inputs() { return q9test::ListFiles(Q9_FUZZ_REGRESSIONS_DIR); }

class FuzzRegression : public ::testing::TestWithParam<std::string> {};

TEST_P(FuzzRegression, ReplaysThroughTheTarget) {
    const std::vector<uint8_t> input = q9test::ReadFileBytes(GetParam());
    ASSERT_FALSE(input.empty()) << GetParam();
    EXPECT_EQ(FuzzTargetTestOneInput(input.data(), input.size()), 0);
}

std::string TestName(const ::testing::TestParamInfo<std::string> &info) {
    std::string name = info.param.substr(info.param.rfind('/') + 1);
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Inputs, FuzzRegression, ::testing::ValuesIn(Inputs()), TestName);

}  // namespace
