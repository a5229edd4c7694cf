#include "display_settings.h"

namespace q9 {

DisplaySettings displaySettings;

}  // namespace q9
