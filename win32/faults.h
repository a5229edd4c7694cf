// Fault injection shared by the stand-in's services.
#pragma once

#include "q9win.h"

namespace q9win {

// Counts one operation of the kind and answers whether it must fail now.
bool ShouldFail(q9win_FaultKind kind);

}  // namespace q9win
