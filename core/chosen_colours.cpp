#include "core/chosen_colours.h"

namespace q9 {

ChosenColors chosenColors;

}  // namespace q9
