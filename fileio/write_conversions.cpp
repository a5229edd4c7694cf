#include "fileio/write_conversions.h"

namespace q9 {

const WriteConversions writeConversions = {
    /* toGray       q9_ConvertToGray     */ q9_ConvertToGray,
    /* toRgb        q9_ConvertToRGB      */ q9_ConvertToRGB,
    /* grayToCMap   q9_GrayToCMap        */ q9_GrayToCMap,
    /* rgbToCMap256 q9_RGBToCMap256      */ q9_RGBToCMap256,
    /* to16Color    q9_ConvertTo16Color  */ q9_ConvertTo16Color,
    /* toBw         q9_ConvertToBW       */ q9_ConvertToBW,
};

}  // namespace q9
