/*
 * Counts operations by kind and makes one chosen future operation of a kind fail: ShouldFail does
 * the counting, while the exported calls arm, read and reset the same shared state.
 */
#include "faults.h"

#include "handle_table.h"

namespace q9win {
namespace {

struct FaultState {
    DWORD counts[Q9WIN_FAULT_KINDS] = {};
    DWORD failAt[Q9WIN_FAULT_KINDS] = {};  // absolute count that fails, 0 when disarmed
    bool fired = false;
};

FaultState faultState;

}  // namespace

bool ShouldFail(q9win_FaultKind kind) {
    DWORD count = ++faultState.counts[kind];
    if (faultState.failAt[kind] != 0 && count == faultState.failAt[kind]) {
        // Disarmed on firing, so one arming gives one failure.
        faultState.failAt[kind] = 0;
        faultState.fired = true;
        return true;
    }
    return false;
}

}  // namespace q9win

using q9win::faultState;

extern "C" {

void WINAPI q9win_FailNth(int kind, DWORD n) {
    if (kind < 0 || kind >= Q9WIN_FAULT_KINDS) return;
    if (n == 0) {
        faultState.failAt[kind] = 0;  // disarmed; whether it fired stays known
        return;
    }
    // Counted from now: with 5 operations done, n = 2 stores 7, so the next one passes and the one
    // after fails.
    faultState.failAt[kind] = faultState.counts[kind] + n;
    faultState.fired = false;
}

DWORD WINAPI q9win_OperationCount(int kind) {
    if (kind < 0 || kind >= Q9WIN_FAULT_KINDS) return 0;
    return faultState.counts[kind];
}

void WINAPI q9win_ResetFaults(void) { faultState = q9win::FaultState{}; }

BOOL WINAPI q9win_FaultFired(void) { return faultState.fired ? TRUE : FALSE; }

DWORD WINAPI q9win_SetHandleSlotLimit(DWORD n) {
    DWORD previous = q9win::handleSlotLimit;
    // Clamped to 1 through 262144; the return value lets a caller restore the former limit.
    q9win::handleSlotLimit = n < 1 ? 1 : n > (1u << 18) ? 1u << 18 : n;
    return previous;
}

}  // extern "C"
