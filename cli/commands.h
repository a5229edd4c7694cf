// The subcommands of q9img and what they share.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "q9img.h"

namespace q9cli {

int RunInfo(int argc, char **argv);     // argv[0] is "info"
int RunConvert(int argc, char **argv);  // argv[0] is "convert"
int RunRender(int argc, char **argv);   // argv[0] is "render"; argv[-1] is the program
int RunPalette(int argc, char **argv);  // argv[0] is "palette"
int RunPrint(int argc, char **argv);    // argv[0] is "print"
int RunView(int argc, char **argv);     // argv[0] is "view"; argv[-1] is the program
int RunCopy(int argc, char **argv);     // argv[0] is "copy"
int RunPaste(int argc, char **argv);    // argv[0] is "paste"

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
    bool hasPage = false;  // a page of a TIFF or DCX file
    uint32_t page = 0;
};

// How every command reads JPEG files: Q9_JPEG_READ_RGB unless --jpeg-read
// (taken from the command line before the subcommand runs) says otherwise.
extern int32_t jpegReadKind;
// Sets the library's JPEG reading to jpegReadKind (grey reading also makes
// the rows a grey image rather than a palette one), and the compression
// level (option 1) to level unless it is 0.
void ApplyJpegRead(int32_t level);

// Every page of the file (- is standard input), described from its headers
// (a format whose headers the library does not inspect is read and
// described from the image); false with the message when it cannot be.
bool InspectInput(const std::string &path, std::vector<Q9ImageInfo> *pages, std::string *message);

// The pages of a TIFF or DCX file by path; 1 for any other file, and for
// one whose pages cannot be counted (reading it then says why).
uint32_t PageCountOf(const std::string &path);

// Reads the image; on failure returns 0 with the message to print.
// *format is the format code the read used (20 when detected).
ImageHandle ReadInput(const ReadRequest &request, uint32_t *format, std::string *message);

// Reads the file at path by its extension (- is standard input); on failure
// prints the message on standard error (after what standard output holds)
// and returns 0.  *format as ReadInput gives it.
ImageHandle ReadNamedInput(const std::string &path, uint32_t *format);

// The pages a DCX file lists: the offsets after its signature, up to the
// first 0.  0 when it does not start like a DCX file.
uint32_t DcxPageCount(const std::string &path);

// "name: words (error N)"
std::string ReadFailure(const std::string &path, uint32_t code);
std::string WriteFailure(const std::string &path, uint32_t code);

}  // namespace q9cli
