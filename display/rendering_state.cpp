#include "display/rendering_state.h"

namespace q9 {

RenderingState renderingState;

}  // namespace q9
