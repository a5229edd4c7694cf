// Message boxes and the Windows directory.
#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "q9win.h"

namespace q9win {
namespace {

struct MessageBoxRecord {
    std::vector<std::string> shown;
    bool echo = true;
};

MessageBoxRecord &MessageBoxes() {
    static MessageBoxRecord record;
    return record;
}

// The result of mkdir is ignored, because a folder that is already there fails too and the deeper
// ones must still be tried.
void MakeDirectories(const std::string &path) {
    // Starting at 1 skips the leading slash of an absolute path, which would give an empty prefix.
    // "/a/b" makes "/a", then, with no slash left, the whole "/a/b", and stops.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        ::mkdir(prefix.c_str(), 0755);
        if (slash == std::string::npos) break;
    }
}

}  // namespace
}  // namespace q9win

using namespace q9win;

extern "C" {

// Nothing waits for a person: the text is recorded, and the answer is IDOK whatever buttons the
// type asks for.
int WINAPI MessageBoxA(HWND /*owner*/, LPCSTR text, LPCSTR caption, UINT /*type*/) {
    std::string line = std::string(caption ? caption : "Error") + ": " + (text ? text : "");
    MessageBoxes().shown.push_back(line);
    if (MessageBoxes().echo) std::fprintf(stderr, "%s\n", line.c_str());
    return IDOK;
}

DWORD WINAPI q9win_MessageBoxCount(void) { return DWORD(MessageBoxes().shown.size()); }

BOOL WINAPI q9win_GetMessageBox(DWORD i, LPSTR buffer, UINT size) {
    if (i >= MessageBoxes().shown.size() || !buffer || size == 0) return FALSE;
    // Text too long for the buffer is cut to size - 1 characters and still reported as TRUE.
    std::snprintf(buffer, size, "%s", MessageBoxes().shown[i].c_str());
    return TRUE;
}

void WINAPI q9win_ClearMessageBoxes(void) { MessageBoxes().shown.clear(); }

void WINAPI q9win_SetMessageBoxEcho(BOOL echo) { MessageBoxes().echo = echo != FALSE; }

UINT WINAPI GetWindowsDirectoryA(LPSTR buffer, UINT size) {
    std::string directory;
    if (const char *configured = std::getenv("Q9_WINDIR"); configured && *configured) {
        directory = configured;
    } else {
        // Without a home there is no folder of this user's own; a shared one
        // (where anyone may have made the name first) will not do.
        const char *home = std::getenv("HOME");
        if (!home || !*home) return 0;
        directory = std::string(home) + "/.cache/q9img";
    }
    MakeDirectories(directory);
    // The size must cover the terminator. For a 10-character path, a size of 10 returns 11 and
    // leaves the buffer alone; 11 copies it and returns 10.
    if (directory.size() + 1 > size || !buffer) return UINT(directory.size() + 1);
    std::memcpy(buffer, directory.c_str(), directory.size() + 1);
    return UINT(directory.size());
}

}  // extern "C"
