// The stand-in's own modules: the heavy parts that a program loads only when
// it uses them (the printer's PDF writer and CUPS client, the X display),
// each a shared object of its own installed beside libq9win.so.
#pragma once

#include <string>

namespace q9win {

// Opens the module `file` (a file name, "libq9print.so") from the folder of
// the stand-in's own library, else through the loader's search path; null,
// with the loader's words in *failure, when neither has it.
void *OpenOwnModule(const char *file, std::string *failure);

}  // namespace q9win
