// The leak check every test runs under, and the test program's main.
#include <cstdio>

#include "q9test.h"

namespace q9test {
namespace {

// One test's allowance, reset at each test start and added to that test's starting counts at its
// end.
LiveCounts expectedKept{0, 0, 0};
// Stays set once a test has leaked, for main to read after the run.
bool leaked = false;

class LeakCheck : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo &) override {
        q9win_ResetFaults();
        q9win_ClearMessageBoxes();
        expectedKept = {0, 0, 0};
        start_ = CurrentCounts();
    }
    void OnTestEnd(const ::testing::TestInfo &info) override {
        q9win_ResetFaults();
        LiveCounts end = CurrentCounts();
        // The match is exact: with 5 blocks at the start and ExpectKept(1), the test must end with
        // 6, and ending with 5 is reported too.
        LiveCounts wanted{start_.blocks + expectedKept.blocks, start_.files + expectedKept.files,
                          start_.gdiObjects + expectedKept.gdiObjects};
        if (!(end == wanted)) {
            std::fprintf(stderr, "[  LEAKED  ] %s.%s: expected %s at the end, found %s\n", info.test_suite_name(),
                         info.name(), Describe(wanted).c_str(), Describe(end).c_str());
            leaked = true;
        }
    }

private:
    LiveCounts start_{};
};

}  // namespace

void ExpectKept(int blocks, int files, int gdiObjects) {
    // A second call in the same test replaces the first allowance instead of adding to it.
    expectedKept = {uint32_t(blocks), uint32_t(files), uint32_t(gdiObjects)};
}

LiveCounts CurrentCounts() { return {q9win_LiveBlockCount(), q9win_OpenFileCount(), q9win_GdiObjectCount()}; }

std::string Describe(const LiveCounts &c) {
    return std::to_string(c.blocks) + " blocks, " + std::to_string(c.files) + " files, " +
           std::to_string(c.gdiObjects) + " GDI objects";
}

}  // namespace q9test

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    q9win_SetMessageBoxEcho(FALSE);
    ::testing::UnitTest::GetInstance()->listeners().Append(new q9test::LeakCheck);
    int result = RUN_ALL_TESTS();
    // The listener only prints and sets the flag, so RUN_ALL_TESTS can return 0 although something
    // leaked; the exit status has to be forced here.
    if (q9test::leaked) {
        std::fprintf(stderr, "a test left memory blocks, files or GDI objects behind\n");
        return 1;
    }
    return result;
}
