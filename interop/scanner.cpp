// Scanner acquisition entry points: exported so that callers link and keep
// their stacks balanced; there is no scanner support behind them.
#include "q9img.h"

extern "C" {

int32_t Q9API q9_InitTwain(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                           uint32_t) {
    return 0;
}

int32_t Q9API q9_ProcessTwainMessage(uint32_t, uint32_t) { return 0; }

int32_t Q9API q9_SelectTwainSource(void) { return 0; }

int32_t Q9API q9_AcquireTwainImage(void) { return 0; }

int32_t Q9API q9_TwainSourceAvailable(void) { return 0; }

void Q9API q9_TerminateTwain(void) {}

}  // extern "C"
