#include "operations.h"

#include "names.h"

namespace q9cli {
namespace {

bool ParseInteger(const std::string &text, OperationArgument *argument, std::string *reason) {
    int64_t value;
    if (!ParseNumber(text, 0, INT32_MAX, &value)) {
        *reason = "expects a whole number from 0 to 2147483647";
        return false;
    }
    argument->numbers[0] = int32_t(value);
    return true;
}

ImageHandle SetXResolution(ImageHandle image, const OperationArgument &argument, std::string *reason) {
    q9_SetImageXResolution(image, argument.numbers[0]);
    if (q9_SetImageXResolution(image, -1) != argument.numbers[0]) {
        *reason = "the image could not be changed";
        return 0;
    }
    return image;
}

ImageHandle SetYResolution(ImageHandle image, const OperationArgument &argument, std::string *reason) {
    q9_SetImageYResolution(image, argument.numbers[0]);
    if (q9_SetImageYResolution(image, -1) != argument.numbers[0]) {
        *reason = "the image could not be changed";
        return 0;
    }
    return image;
}

// "left,top,right,bottom", right and bottom exclusive.
bool ParseRectangle(const std::string &text, OperationArgument *argument, std::string *reason) {
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        size_t comma = text.find(',', start);
        bool last = i == 3;
        if (last != (comma == std::string::npos)) break;
        std::string part = text.substr(start, last ? std::string::npos : comma - start);
        int64_t value;
        if (!ParseNumber(part, 0, INT32_MAX, &value)) break;
        argument->numbers[i] = int32_t(value);
        if (last) {
            if (argument->numbers[2] > argument->numbers[0] && argument->numbers[3] > argument->numbers[1])
                return true;
            break;
        }
        start = comma + 1;
    }
    *reason = "expects left,top,right,bottom with right > left and bottom > top (right and bottom exclusive)";
    return false;
}

bool ParseQuarterTurns(const std::string &text, OperationArgument *argument, std::string *reason) {
    int64_t degrees;
    if (!ParseNumber(text, 0, 360, &degrees) || degrees % 90 != 0) {
        *reason = "expects 90, 180 or 270 (degrees clockwise)";
        return false;
    }
    argument->numbers[0] = int32_t(degrees / 90 % 4);
    return true;
}

ImageHandle Crop(ImageHandle image, const OperationArgument &argument, std::string *reason) {
    RECT rect = {argument.numbers[0], argument.numbers[1], argument.numbers[2], argument.numbers[3]};
    ImageHandle cropped = q9_Crop(image, &rect);
    if (!cropped) *reason = "the rectangle lies outside the image, or out of memory";
    return cropped;
}

ImageHandle FlipLeftRight(ImageHandle image, const OperationArgument &, std::string *reason) {
    if (q9_FlipLeftRight(image, nullptr)) return image;
    *reason = "the image could not be flipped (out of memory)";
    return 0;
}

ImageHandle FlipTopBottom(ImageHandle image, const OperationArgument &, std::string *reason) {
    if (q9_FlipTopBottom(image, nullptr)) return image;
    *reason = "the image could not be flipped (out of memory)";
    return 0;
}

// Quarter turns clockwise; each turn makes a new image.
ImageHandle Rotate(ImageHandle image, const OperationArgument &argument, std::string *reason) {
    ImageHandle current = image;
    for (int turn = 0; turn < argument.numbers[0]; ++turn) {
        ImageHandle turned = q9_Rotate(current, nullptr);
        if (current != image) q9_DestroyImage(current);
        if (!turned) {
            *reason = "the image could not be turned (out of memory)";
            return 0;
        }
        current = turned;
    }
    return current;
}

}  // namespace

const std::vector<Operation> &Operations() {
    static const std::vector<Operation> operations = {
        {"--crop", "L,T,R,B", "keep the rectangle from (L,T) to (R,B), right and bottom exclusive", ParseRectangle,
         Crop},
        {"--flip-lr", nullptr, "mirror left to right", nullptr, FlipLeftRight},
        {"--flip-tb", nullptr, "mirror top to bottom", nullptr, FlipTopBottom},
        {"--rotate", "DEG", "turn clockwise by 90, 180 or 270 degrees", ParseQuarterTurns, Rotate},
        {"--xres", "N", "set the horizontal resolution (BMP: pixels per metre)", ParseInteger, SetXResolution},
        {"--yres", "N", "set the vertical resolution", ParseInteger, SetYResolution},
    };
    return operations;
}

const Operation *FindOperation(const std::string &option) {
    for (const Operation &operation : Operations())
        if (option == operation.option) return &operation;
    return nullptr;
}

ImageHandle ApplyOperations(ImageHandle image, const std::vector<RequestedOperation> &operations,
                            std::string *failedOption, std::string *reason) {
    for (const RequestedOperation &requested : operations) {
        ImageHandle next = requested.operation->apply(image, requested.argument, reason);
        if (next != image) q9_DestroyImage(image);
        if (!next) {
            *failedOption = requested.operation->option;
            return 0;
        }
        image = next;
    }
    return image;
}

}  // namespace q9cli
