// Putting a printer's output at its port whole, by the safe-replacement
// engine the image library's path writes use too: the job is written to a
// new file of a name nobody can guess or take first, and only a complete
// file takes the port's place (or, for a device, is copied into it).
#include "printer_internal.h"
#include "safe_replace.h"

namespace q9win {

bool ReplaceFile(const std::string &path, const std::function<bool(HANDLE file, std::string *reason)> &write,
                 std::string *reason) {
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        *reason = "the port names a folder";
        return false;
    }
    Replacement replacement;
    if (BeginReplacement(path.c_str(), false, 0, &replacement) != REPLACE_OK) {
        *reason = replacement.reason;
        return false;
    }
    std::string written;
    const bool whole = write(replacement.file, &written);
    if (FinishReplacement(&replacement, whole) == REPLACE_OK) return true;
    *reason = whole ? replacement.reason : written;
    return false;
}

}  // namespace q9win
