/*
 * Repeats one write through SweepFaults for each kind of fault and checks that result and fault
 * agree: without a fault it must succeed, and with one it must fail unless the sweep allows
 * recovery.
 */
#include "write_faults.h"

#include <cstdio>

#include <gtest/gtest.h>

#include "q9test.h"

namespace q9test {

std::vector<int> WriteFaultKinds() {
    return {Q9WIN_FAULT_ALLOC, Q9WIN_FAULT_LOCK, Q9WIN_FAULT_OPEN, Q9WIN_FAULT_WRITE, Q9WIN_FAULT_SEEK};
}

void SweepWriteFaults(const WriteSweep &sweep, const std::vector<int> &kinds, const std::set<int> &mayNotFire) {
    for (int kind : kinds) {
        SCOPED_TRACE("fault kind " + std::to_string(kind));
        int fired = SweepFaults(kind, [&] {
            // Also cleared between runs, so a file left by an earlier run cannot pass for this
            // one's.
            for (const std::string &path : sweep.removeFirst) std::remove(path.c_str());
            uint32_t result = sweep.write();
            const bool firedHere = q9win_FaultFired() != FALSE;
            q9win_FailNth(kind, 0);  // disarmed for the checks, still known to have fired
            if (!firedHere) {
                EXPECT_EQ(result, 0u) << "a write without a fault failed";
            } else if (!sweep.mayAbsorb) {
                EXPECT_NE(result, 0u) << "a write whose operation failed succeeded";
            }
            // A write that absorbed its fault is checked like any other success.
            if (result == 0 && sweep.checkWritten) sweep.checkWritten();
            if (result != 0 && firedHere && sweep.checkFailed) sweep.checkFailed(kind, result);
        });
        // Guards against a sweep that passes because its fault never met an operation.
        if (!mayNotFire.count(kind)) {
            EXPECT_GT(fired, 0) << "no operation of this kind failed";
        }
    }
}

}  // namespace q9test
