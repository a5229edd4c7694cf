/*
 * Turns option text into an OperationArgument and runs the requested edits in turn on an image
 * handle. The table in Operations() pairs a parser with an apply function, and the two must agree
 * on what each slot of the argument holds. ApplyOperations passes each step's result to the next
 * and destroys an image once another handle has replaced it. The reduction method is the one
 * setting kept outside the arguments.
 */
#include "operations.h"

#include <cctype>
#include <cstdlib>

#include "image_facts.h"
#include "names.h"

namespace q9cli {
namespace {

// Negative values are refused, so a requested resolution can't be confused with the -1 that the
// setters use to read the value back.
bool ParseInteger(const std::string &text, OperationArgument *argument, std::string *reason) {
    int64_t value;
    if (!ParseNumber(text, 0, INT32_MAX, &value)) {
        *reason = "expects a whole number from 0 to 2147483647";
        return false;
    }
    argument->numbers[0] = int32_t(value);
    return true;
}

// Sets the value, reads it back through a call with -1 and succeeds only when both agree. The same
// handle goes back because the change is in place.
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
        // The first three parts must end at a comma and the fourth must not, so 10,20,110 stops at
        // the third part and 1,2,3,4,5 at the fourth.
        if (last != (comma == std::string::npos)) break;
        std::string part = text.substr(start, last ? std::string::npos : comma - start);
        int64_t value;
        if (!ParseNumber(part, 0, INT32_MAX, &value)) break;
        argument->numbers[i] = int32_t(value);
        if (last) {
            // An empty rectangle such as 10,20,10,80 is refused; whether the rectangle fits is
            // left to Crop, as parsers see no image.
            if (argument->numbers[2] > argument->numbers[0] && argument->numbers[3] > argument->numbers[1]) return true;
            break;
        }
        start = comma + 1;
    }
    *reason = "expects left,top,right,bottom with right > left and bottom > top (right and bottom exclusive)";
    return false;
}

// N quarter turns clockwise (negative: anticlockwise), one when N is left
// out.  Any whole number will do, however long: four turns are none, and a
// number's remainder by four is that of its last two digits.
bool ParseQuarterTurns(const std::string &text, OperationArgument *argument, std::string *reason) {
    if (text.empty()) {
        argument->numbers[0] = 1;
        return true;
    }
    size_t start = text[0] == '-' || text[0] == '+' ? 1 : 0;
    bool digits = text.size() > start;
    for (size_t i = start; i < text.size(); ++i) digits = digits && std::isdigit(static_cast<unsigned char>(text[i]));
    if (!digits) {
        *reason = "expects a whole number of quarter turns clockwise (negative: anticlockwise)";
        return false;
    }
    // At most two digits reach atoi, so long input can't overflow it. The length test counts
    // digits after the sign, which keeps the sign out: -5 gives 5 and -103 gives 03.
    int lastTwo = std::atoi(text.substr(text.size() >= start + 2 ? text.size() - 2 : start).c_str());
    int turns = lastTwo % 4;
    // One turn back is three turns on: -5 leaves 1 and becomes 3. The outer remainder turns 4 into
    // 0 for -4, keeping the count within 0 to 3.
    if (text[0] == '-') turns = (4 - turns) % 4;
    argument->numbers[0] = turns;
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
    ImageFacts facts;
    // Bilevel images turn in whole blocks of 8 x 8 pixels.
    if (argument.numbers[0] > 0 && ReadImageFacts(image, &facts) && facts.kind == IMAGE_BW &&
        (facts.width < 8 || facts.height < 8)) {
        *reason = "a bilevel image turns in blocks of 8 x 8 pixels, and this one is " + std::to_string(facts.width) +
                  " x " + std::to_string(facts.height) + ": too small to turn (convert it with --to gray first)";
        return 0;
    }
    ImageHandle current = image;
    for (int turn = 0; turn < argument.numbers[0]; ++turn) {
        ImageHandle turned = q9_Rotate(current, nullptr);
        // Only images made by earlier turns are destroyed here; the input is left to
        // ApplyOperations. Doing this before the failure test releases the last intermediate on
        // that path too. With no turns the input handle itself is returned.
        if (current != image) q9_DestroyImage(current);
        if (!turned) {
            *reason = "the image could not be turned (out of memory)";
            return 0;
        }
        current = turned;
    }
    return current;
}

// Bounds as template parameters give each range a plain function that fits ArgumentParser. They
// must lie within int32_t because the checked value is cast to it.
template <int64_t LOW, int64_t HIGH>
bool ParseSigned(const std::string &text, OperationArgument *argument, std::string *reason) {
    int64_t value;
    if (!ParseNumber(text, LOW, HIGH, &value)) {
        *reason = "expects a whole number from " + std::to_string(LOW) + " to " + std::to_string(HIGH);
        return false;
    }
    argument->numbers[0] = int32_t(value);
    return true;
}

// "WIDTHxHEIGHT", both at least 1.
// "W x H" (the spaces optional), either side 0 to keep the proportions, or
// "P%" for both sides: numbers[0..1] the size, numbers[2] the percentage.
bool ParseSize(const std::string &text, OperationArgument *argument, std::string *reason) {
    std::string compact;
    for (char c : text)
        if (c != ' ') compact += c;
    int64_t width = 0, height = 0, percent = 0;
    bool good;
    // The percentage starts at 1, so a 0 in numbers[2] tells ScaledSize that the W x H form was
    // used. 50 % loses its space and gives 0, 0, 50; 800x0 gives 800, 0, 0.
    if (!compact.empty() && compact.back() == '%') {
        good = ParseNumber(compact.substr(0, compact.size() - 1), 1, 10000, &percent);
    } else {
        size_t cross = compact.find_first_of("xX");
        good = cross != std::string::npos && ParseNumber(compact.substr(0, cross), 0, 65535, &width) &&
               ParseNumber(compact.substr(cross + 1), 0, 65535, &height) && (width || height);
    }
    if (!good) {
        *reason = "expects W x H (each 0 to 65535, 0 keeping the proportions, not both) or a percentage such as 50%";
        return false;
    }
    argument->numbers[0] = int32_t(width);
    argument->numbers[1] = int32_t(height);
    argument->numbers[2] = int32_t(percent);
    return true;
}

// The size a --scale argument asks for, from the image's own size.
bool ScaledSize(ImageHandle image, const OperationArgument &argument, uint32_t *width, uint32_t *height,
                std::string *reason) {
    uint64_t columns = q9_GetImageWidth(image), rows = q9_GetImageFullHeight(image);
    if (!columns || !rows) {
        *reason = "the image has no pixels to scale";
        return false;
    }
    uint64_t w = uint32_t(argument.numbers[0]), h = uint32_t(argument.numbers[1]);
    // Adding half the divisor rounds to nearest. For a 1000 x 333 image, 50% gives (333 x 50 + 50)
    // / 100 = 167 rows and 500x0 gives (333 x 500 + 500) / 1000 = 167.
    if (uint32_t percent = uint32_t(argument.numbers[2])) {
        w = (columns * percent + 50) / 100;
        h = (rows * percent + 50) / 100;
    } else if (w == 0) {
        w = (columns * h + rows / 2) / rows;
    } else if (h == 0) {
        h = (rows * w + columns / 2) / columns;
    }
    // Rounding can reach 0: one row at 10% gives (10 + 50) / 100 = 0, raised to 1. The upper limit
    // is tested here because a percentage or a derived side can exceed what ParseSize allowed.
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    if (w > 65535 || h > 65535) {
        *reason = "the scaled size " + std::to_string(w) + " x " + std::to_string(h) + " is larger than 65535";
        return false;
    }
    *width = uint32_t(w);
    *height = uint32_t(h);
    return true;
}

// Shared by the whole process and read when a conversion runs, not when --to is parsed, so
// SetReductionMethod must come before ApplyOperations. The 16-colour and bilevel conversions don't
// use it.
int32_t reductionMethod = 3;

// Kinds by their short names (16, 256) or their depth-style names.
bool ParseKind(const std::string &text, OperationArgument *argument, std::string *reason) {
    // ConvertKind compares with the right-hand names and sends a word it doesn't test for to the
    // 256-colour reduction, so a new kind needs a branch there as well as a row here.
    static const struct {
        const char *name, *kind;
    } KINDS[] = {{"gray", "gray"},  {"rgb", "rgb"},         {"256", "cmap256"}, {"cmap256", "cmap256"},
                 {"16", "16color"}, {"16color", "16color"}, {"bw", "bw"}};
    for (const auto &k : KINDS)
        if (text == k.name) {
            argument->word = k.kind;
            return true;
        }
    *reason = "expects 16, bw, gray, rgb or 256";
    return false;
}

ImageHandle Negative(ImageHandle image, const OperationArgument &, std::string *reason) {
    // Success is 0 here and in Contrast, but 1 for the tone shifts and nonzero for the flips;
    // check the convention before copying one of these.
    if (q9_Negative(image) == 0) return image;
    *reason = "the image could not be changed";
    return 0;
}

// The hue, saturation and brightness shifts refuse 16-colour and bilevel images.
template <int32_t (*Shift)(ImageHandle, int32_t)>
ImageHandle ShiftTone(ImageHandle image, const OperationArgument &argument, std::string *reason) {
    if (Shift(image, argument.numbers[0]) == 1) return image;
    *reason = "not for 16-colour or bilevel images (convert with --to first)";
    return 0;
}

ImageHandle Contrast(ImageHandle image, const OperationArgument &argument, std::string *reason) {
    switch (q9_SetContrast(image, argument.numbers[0])) {
    case 0: return image;
    case 2: *reason = "not for this kind of image (convert with --to first)"; return 0;
    default: *reason = "the image could not be changed"; return 0;
    }
}

// The scaler is a template parameter, so --scale and --scale-fast share the size arithmetic and
// differ only in the library call.
template <ImageHandle (*Scale)(ImageHandle, const RECT *, uint32_t, uint32_t)>
ImageHandle Resize(ImageHandle image, const OperationArgument &argument, std::string *reason) {
    uint32_t width, height;
    if (!ScaledSize(image, argument, &width, &height, reason)) return 0;
    ImageHandle scaled = Scale(image, nullptr, width, height);
    if (!scaled) *reason = "the image could not be scaled (out of memory)";
    return scaled;
}

// A new image of the kind; the 256-colour reduction works from true colour.
ImageHandle ConvertKind(ImageHandle image, const OperationArgument &argument, std::string *reason) {
    const std::string &kind = argument.word;
    ImageHandle converted = 0;
    if (kind == "gray")
        converted = q9_ConvertToGray(image);
    else if (kind == "rgb")
        converted = q9_ConvertToRGB(image);
    else if (kind == "16color")
        converted = q9_ConvertTo16Color(image, 3);
    else if (kind == "bw")
        converted = q9_ConvertToBW(image, 3);
    else if (q9_GetImageBitsPerPixel(image) == 24)
        converted = q9_RGBToCMap256(image, reductionMethod);
    else {
        // Other depths, 8-bit included, go through a temporary true-colour image, destroyed here
        // whether or not the reduction succeeds. The input is left for ApplyOperations.
        ImageHandle rgb = q9_ConvertToRGB(image);
        if (rgb) {
            converted = q9_RGBToCMap256(rgb, reductionMethod);
            q9_DestroyImage(rgb);
        }
    }
    if (!converted) *reason = "the image could not be converted (out of memory)";
    return converted;
}

}  // namespace

// Built on the first call and kept until the program ends, so the row pointers from FindOperation
// stay valid in RequestedOperation. Rows without an argument have a null parser, to be tested
// before calling. Only --rotate sets the last member.
const std::vector<Operation> &Operations() {
    static const std::vector<Operation> operations = {
        {"--crop", "L,T,R,B", "keep the rectangle from (L,T) to (R,B), right and bottom exclusive", ParseRectangle,
         Crop},
        {"--flip-lr", nullptr, "mirror left to right", nullptr, FlipLeftRight},
        {"--flip-tb", nullptr, "mirror top to bottom", nullptr, FlipTopBottom},
        {"--rotate", "[N]", "turn a quarter turn clockwise, or N quarter turns (negative: anticlockwise)",
         ParseQuarterTurns, Rotate, true},
        {"--scale", "WxH", "resize to W x H pixels, filtered (0 for a side keeps the proportions; or P%)", ParseSize,
         Resize<q9_ScaleImage>},
        {"--scale-fast", "WxH", "resize to W x H pixels, nearest pixel (as --scale)", ParseSize,
         Resize<q9_ScaleImageFast>},
        {"--to", "KIND", "convert to 16, bw, gray, rgb or 256 colours (error diffusion; see --dither)", ParseKind,
         ConvertKind},
        {"--negative", nullptr, "invert the colours", nullptr, Negative},
        {"--hue", "DEG", "shift the hue by DEG degrees (taken modulo 360)", ParseSigned<INT32_MIN, INT32_MAX>,
         ShiftTone<q9_SetHue>},
        {"--saturation", "N", "shift the saturation by -255 to 255", ParseSigned<-255, 255>,
         ShiftTone<q9_SetSaturation>},
        {"--brightness", "N", "shift the brightness by -255 to 255", ParseSigned<-255, 255>,
         ShiftTone<q9_SetBrightness>},
        {"--contrast", "N", "raise (1 to 127) or lower (-1 to -127) the contrast", ParseSigned<-127, 127>, Contrast},
        {"--xres", "N", "set the horizontal resolution (BMP: pixels per metre)", ParseInteger, SetXResolution},
        {"--yres", "N", "set the vertical resolution", ParseInteger, SetYResolution},
        {"--remap", "FILE",
         "re-express an 8-bit image in the colours of FILE (a q9img palette swatch, or any 8-bit image)",
         ParsePaletteFile, RemapToPaletteFile},
    };
    return operations;
}

void SetReductionMethod(int32_t method) { reductionMethod = method; }

int32_t ReductionMethod() { return reductionMethod; }

const Operation *FindOperation(const std::string &option) {
    for (const Operation &operation : Operations())
        if (option == operation.option) return &operation;
    return nullptr;
}

// Takes over the input image, so the caller must use only the returned handle afterwards. With
// --crop then --negative, Crop's new image replaces the input, which is destroyed, and Negative
// hands that same new handle back.
ImageHandle ApplyOperations(ImageHandle image, const std::vector<RequestedOperation> &operations,
                            std::string *failedOption, std::string *reason) {
    for (const RequestedOperation &requested : operations) {
        ImageHandle next = requested.operation->apply(image, requested.argument, reason);
        // This test also holds when next is 0, so a failed step's image is destroyed here. An
        // apply function must therefore never destroy the image it was given.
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
