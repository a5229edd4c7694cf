#include "core/chosen_colours.h"

namespace q9 {

ChosenColours chosenColours;

}  // namespace q9
