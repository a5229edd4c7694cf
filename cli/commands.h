// The subcommands of q9img and what they share.
#pragma once

#include <stdint.h>

#include <string>

#include "q9img.h"

namespace q9cli {

int RunInfo(int argc, char **argv);     // argv[0] is "info"
int RunConvert(int argc, char **argv);  // argv[0] is "convert"
int RunRender(int argc, char **argv);   // argv[0] is "render"; argv[-1] is the program
int RunPalette(int argc, char **argv);  // argv[0] is "palette"
int RunPrint(int argc, char **argv);    // argv[0] is "print"

// Writes an image to OUT as convert writes it (the format from OUT's
// extension, the image's own kind where the format holds it; a BMP file for
// "-", standard output); 0, or 1 with the message printed.
int WriteImageAs(ImageHandle image, const std::string &out);

// Where and how to read an image.
struct ReadRequest {
    std::string path;
    bool detect = false;     // find the format from the file's signature
    bool hasOffset = false;  // an image embedded at a byte offset
    uint32_t offset = 0;
    bool hasPage = false;  // a DCX page
    uint32_t page = 0;
};

// Reads the image; on failure returns 0 with the message to print.
// *format is the format code the read used (20 when detected).
ImageHandle ReadInput(const ReadRequest &request, uint32_t *format, std::string *message);

// Reads the file at path by its extension (- is standard input); on failure
// prints the message on standard error (after what standard output holds)
// and returns 0.  *format as ReadInput gives it.
ImageHandle ReadNamedInput(const std::string &path, uint32_t *format);

// "name: words (error N)"
std::string ReadFailure(const std::string &path, uint32_t code);
std::string WriteFailure(const std::string &path, uint32_t code);

}  // namespace q9cli
