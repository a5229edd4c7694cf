#include "fileio/write_conversions.h"

namespace q9 {

const WriteConversions writeConversions = {
    /* toGray       q9_ConvertToGray     */ nullptr,
    /* toRgb        q9_ConvertToRGB      */ nullptr,
    /* grayToCMap   q9_GrayToCMap        */ nullptr,
    /* rgbToCMap256 q9_RGBToCMap256      */ nullptr,
    /* to16Color    q9_ConvertTo16Color  */ nullptr,
    /* toBw         q9_ConvertToBW       */ nullptr,
};

}  // namespace q9
