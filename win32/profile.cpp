// The Windows profile: one ini file, read afresh on every call so that a
// changed file (or a changed $Q9_PROFILE) is seen at once.
//
// Lines are "[section]" or "key=value"; blanks around names and values do
// not count, a value enclosed in matching quotes loses them, and lines
// starting with ';' are comments.  Section and key names match in any case.
#include <strings.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "printer_internal.h"
#include "q9win.h"

namespace q9win {
namespace {

// An ini file is a few lines; a larger one is not a profile.
constexpr long PROFILE_SIZE_LIMIT = 1 << 20;

std::string ProfilePath() {
    if (const char *configured = std::getenv("Q9_PROFILE"); configured && *configured) return configured;
    const char *home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.config/q9img/win.ini";
}

std::vector<std::string> ProfileLines() {
    std::vector<std::string> lines;
    std::FILE *file = std::fopen(ProfilePath().c_str(), "rb");
    if (!file) return lines;
    std::string text;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0 && long(text.size()) <= PROFILE_SIZE_LIMIT)
        text.append(chunk, got);
    std::fclose(file);
    if (long(text.size()) > PROFILE_SIZE_LIMIT) return lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::string Trim(const std::string &text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string Unquote(const std::string &value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// Calls visit(section, key, value) for every key line, and visit(section,
// "", "") once when a section starts; stops when visit returns false.
template <typename Visit>
void ForEachEntry(Visit visit) {
    std::string section;
    for (const std::string &raw : ProfileLines()) {
        std::string line = Trim(raw);
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            size_t close = line.find(']');
            if (close == std::string::npos) continue;
            section = Trim(line.substr(1, close - 1));
            if (!visit(section, std::string(), std::string())) return;
            continue;
        }
        size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string key = Trim(line.substr(0, equals));
        if (key.empty()) continue;
        if (!visit(section, key, Unquote(Trim(line.substr(equals + 1))))) return;
    }
}

// Copies one string, cut to what fits with its terminator; returns the
// characters copied.
DWORD CopyString(const std::string &text, LPSTR buffer, DWORD size) {
    size_t count = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), count);
    buffer[count] = '\0';
    return DWORD(count);
}

// Copies names each ended by a null and the whole list by a second one; a
// list that does not fit is cut, still ending in two nulls, and the result
// is then size - 2, as the Windows call reports it.
DWORD CopyList(const std::vector<std::string> &names, LPSTR buffer, DWORD size) {
    if (size < 2) {
        buffer[0] = '\0';
        return 0;
    }
    size_t used = 0;
    for (const std::string &name : names) {
        if (used + name.size() + 1 > size - 1) {
            size_t room = size - 2 - used;
            std::memcpy(buffer + used, name.data(), room);
            buffer[size - 2] = '\0';
            buffer[size - 1] = '\0';
            return size - 2;
        }
        std::memcpy(buffer + used, name.c_str(), name.size() + 1);
        used += name.size() + 1;
    }
    buffer[used] = '\0';
    return DWORD(used);
}

}  // namespace
}  // namespace q9win

using namespace q9win;

extern "C" {

DWORD WINAPI GetProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer, DWORD size) {
    if (!buffer || size == 0) return 0;
    if (!section) {
        std::vector<std::string> sections;
        ForEachEntry([&](const std::string &name, const std::string &entry, const std::string &) {
            if (entry.empty()) sections.push_back(name);
            return true;
        });
        return CopyList(sections, buffer, size);
    }
    if (!key) {
        std::vector<std::string> keys;
        ForEachEntry([&](const std::string &name, const std::string &entry, const std::string &) {
            if (!entry.empty() && strcasecmp(name.c_str(), section) == 0) keys.push_back(entry);
            return true;
        });
        return CopyList(keys, buffer, size);
    }
    bool found = false;
    std::string value;
    ForEachEntry([&](const std::string &name, const std::string &entry, const std::string &text) {
        if (entry.empty() || strcasecmp(name.c_str(), section) != 0 || strcasecmp(entry.c_str(), key) != 0) return true;
        found = true;
        value = text;
        return false;  // the first of repeated keys counts
    });
    if (!found && strcasecmp(section, "windows") == 0 && strcasecmp(key, "device") == 0) {
        // The system's default printer: CUPS's default destination.
        std::string ignored;
        if (const PrintModuleApi *module = PrintModule(&ignored)) {
            std::string queue = module->defaultQueue();
            if (!queue.empty()) {
                found = true;
                value = queue + ",CUPS," + queue;
            }
        }
    }
    if (!found) {
        // The default loses its trailing blanks, as the Windows call does.
        value = defaultValue ? defaultValue : "";
        size_t last = value.find_last_not_of(' ');
        value.erase(last == std::string::npos ? 0 : last + 1);
    }
    return CopyString(value, buffer, size);
}

}  // extern "C"
