// The printer module's coders of placed images: each row goes straight into
// the job's spool file, coded as the PDF file will hold it.
#pragma once

#include <string>

#include "win32/print_module.h"

namespace q9print {

q9win::ImageCoder *BeginImage(q9win::PlacedImage &image, int jpegQuality, int spool, std::string *reason);
bool CodeRow(q9win::ImageCoder *coder, const uint8_t *row, std::string *reason);
bool FinishImage(q9win::ImageCoder *coder, q9win::PlacedImage &image, std::string *reason);
void AbandonImage(q9win::ImageCoder *coder);

}  // namespace q9print
