// The editing operations of `q9img convert`, applied in the order given.
//
// Each operation is one row of a table: its option name, how its argument is
// parsed, and the function that applies it.  A new operation is a new row.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "q9img.h"

namespace q9cli {

// An operation's parsed argument: up to four numbers and a word.
struct OperationArgument {
    int32_t numbers[4] = {0, 0, 0, 0};
    std::string word;
};

// Parses the text after the option; false (and a reason) when it is not valid.
using ArgumentParser = bool (*)(const std::string &text, OperationArgument *argument, std::string *reason);
// Applies the operation: returns the image to go on with (the same handle
// when it changed in place, a new one otherwise; the caller then destroys
// the old) or 0 on failure, with a reason.
using OperationFunction = ImageHandle (*)(ImageHandle image, const OperationArgument &argument, std::string *reason);

struct Operation {
    const char *option;    // "--xres"
    const char *argument;  // "N", for the help text; null when it takes none
    const char *help;
    ArgumentParser parse;
    OperationFunction apply;
    bool argumentOptional = false;  // the value may be left out (parse then sees "")
};

// How true colour is brought to 256 colours, by --to 256 and by writes at
// depth cmap256: 3 with error diffusion (the default), 0 without.
void SetReductionMethod(int32_t method);
int32_t ReductionMethod();

const std::vector<Operation> &Operations();
const Operation *FindOperation(const std::string &option);

// One operation requested on the command line.
struct RequestedOperation {
    const Operation *operation;
    OperationArgument argument;
};

// --remap FILE (cli/palette.cpp): the image re-expressed in FILE's palette.
bool ParsePaletteFile(const std::string &text, OperationArgument *argument, std::string *reason);
ImageHandle RemapToPaletteFile(ImageHandle image, const OperationArgument &argument, std::string *reason);

// Applies the operations in order; returns the final image (the input image
// when there were none) or 0, destroying every intermediate image and, on
// failure, the input too.
ImageHandle ApplyOperations(ImageHandle image, const std::vector<RequestedOperation> &operations,
                            std::string *failedOption, std::string *reason);

}  // namespace q9cli
