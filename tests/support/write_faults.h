// The fault sweep of one write: every failing operation of each kind is
// reported and leaves no block and no open file; a write that succeeds, with
// or without a fault on the way, leaves a file that checks out.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace q9test {

struct WriteSweep {
    // One write; its result, 0 for success.  Each run starts with none of
    // `removeFirst` on disk.
    std::function<uint32_t()> write;
    std::vector<std::string> removeFirst;
    // Whether a fault may fire where the write recovers (freeing a converted
    // copy after the file is complete) and still succeed; otherwise every
    // fault that fires must fail the write.
    bool mayAbsorb = false;
    // Checks a write reported as done, with faults disarmed; may be empty.
    std::function<void()> checkWritten;
    // Checks the result of a write that a fault of `kind` failed; may be empty.
    std::function<void(int kind, uint32_t result)> checkFailed;
};

// Sweeps each of `kinds` over the write; each must fire at least once unless
// it is in `mayNotFire`.
void SweepWriteFaults(const WriteSweep &sweep, const std::vector<int> &kinds, const std::set<int> &mayNotFire = {});

// The kinds a write to a path meets: allocation, lock, open, write and seek.
std::vector<int> WriteFaultKinds();

}  // namespace q9test
