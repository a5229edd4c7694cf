// Module handles, dynamic loading and resources compiled into a module.
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "handle_table.h"
#include "own_modules.h"
#include "q9win.h"

namespace q9win {
namespace {

struct Module {
    std::string name;         // upper-case Windows module name
    void *library = nullptr;  // dlopen handle, null for a registered module
    uint32_t loadCount = 0;   // LoadLibraryA calls not yet matched by FreeLibrary
};

struct Resource {
    HMODULE module = 0;
    std::string type;
    std::string name;
    const void *data = nullptr;
    DWORD size = 0;
};

// The tables outlive every static destructor: the image library frees the
// modules it loaded from its own unload destructor, which may run after this
// library's statics are gone.
HandleTable<Module> &Modules() {
    static HandleTable<Module> *table = new HandleTable<Module>(TAG_MODULE);
    return *table;
}

HandleTable<Resource> &Resources() {
    static HandleTable<Resource> *table = new HandleTable<Resource>(TAG_RESOURCE);
    return *table;
}

// A loaded resource names the resource it came from.
HandleTable<HRSRC> &LoadedResources() {
    static HandleTable<HRSRC> *table = new HandleTable<HRSRC>(TAG_LOADED_RESOURCE);
    return *table;
}

std::string Upper(const char *text) {
    std::string result(text ? text : "");
    for (char &c : result) c = char(std::toupper(static_cast<unsigned char>(c)));
    return result;
}

HMODULE FindModuleByName(const std::string &name) {
    HMODULE found = 0;
    Modules().ForEachLive([&](uint32_t handle, Module &module) {
        if (!found && module.name == name) found = handle;
    });
    return found;
}

bool IsFile(const std::string &path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string DirectoryOf(const char *path) {
    std::string text(path ? path : "");
    size_t slash = text.rfind('/');
    return slash == std::string::npos ? std::string(".") : text.substr(0, slash);
}

bool IsImageLibraryName(const char *path) {
    const char *slash = std::strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    return std::strncmp(name, "libq9img.so", 11) == 0 && (name[11] == '\0' || name[11] == '.');
}

// The path of the loaded image library (libq9img.so, libq9img.so.0, ...),
// found among the loaded objects so that it counts even when the
// application opened it privately; "" when it is not loaded as a library.
std::string LoadedImageLibrary() {
    std::string found;
    dl_iterate_phdr(
        [](dl_phdr_info *object, size_t, void *result) -> int {
            if (object->dlpi_name && IsImageLibraryName(object->dlpi_name)) {
                *static_cast<std::string *>(result) = object->dlpi_name;
                return 1;
            }
            return 0;
        },
        &found);
    return found;
}

// "NAME.DLL" becomes "libname.so", found in $Q9_CODEC_PATH (a colon-separated
// list), beside the image library, beside this library, then on the loader's path.
void *OpenSharedObject(const std::string &windowsName) {
    std::string base = windowsName;
    for (char &c : base) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".dll") == 0) base.resize(base.size() - 4);
    // A module name is a file name: a path or an empty name maps to nothing.
    if (base.empty() || base.find('/') != std::string::npos || base.find('\\') != std::string::npos) return nullptr;
    std::string file = "lib" + base + ".so";

    std::vector<std::string> directories;
    if (const char *searchPath = std::getenv("Q9_CODEC_PATH")) {
        std::string list(searchPath);
        size_t start = 0;
        while (start <= list.size()) {
            size_t colon = list.find(':', start);
            if (colon == std::string::npos) colon = list.size();
            if (colon > start) directories.push_back(list.substr(start, colon - start));
            start = colon + 1;
        }
    }
    std::string imageLibrary = LoadedImageLibrary();
    if (!imageLibrary.empty()) directories.push_back(DirectoryOf(imageLibrary.c_str()));
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&OpenSharedObject), &info) && info.dli_fname)
        directories.push_back(DirectoryOf(info.dli_fname));
    for (const std::string &directory : directories) {
        std::string candidate = directory + "/" + file;
        if (IsFile(candidate)) {
            if (void *library = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) return library;
        }
    }
    return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

}  // namespace
// The folder the stand-in's own library was loaded from ("" when unknown).
std::string FolderOfTheStandIn() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&FolderOfTheStandIn), &info) || !info.dli_fname) return "";
    return DirectoryOf(info.dli_fname);
}

void *OpenOwnModule(const char *file, std::string *failure) {
    std::string folder = FolderOfTheStandIn();
    if (!folder.empty())
        if (void *library = dlopen((folder + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL)) return library;
    if (void *library = dlopen(file, RTLD_NOW | RTLD_LOCAL)) return library;
    const char *words = dlerror();
    if (failure) *failure = words ? words : "not found";
    return nullptr;
}

}  // namespace q9win

using namespace q9win;

extern "C" {

HMODULE WINAPI q9win_RegisterModule(LPCSTR name) {
    std::string key = Upper(name);
    if (HMODULE existing = FindModuleByName(key)) return existing;
    Module module;
    module.name = key;
    return Modules().Add(module);
}

HMODULE WINAPI GetModuleHandleA(LPCSTR name) {
    // The process's own module has the empty name.
    if (!name) return q9win_RegisterModule("");
    return FindModuleByName(Upper(name));
}

HMODULE WINAPI LoadLibraryA(LPCSTR name) {
    if (!name || !*name) return 0;
    std::string key = Upper(name);
    if (HMODULE existing = FindModuleByName(key)) {
        Module *module = Modules().Find(existing);
        ++module->loadCount;
        return existing;
    }
    void *library = OpenSharedObject(key);
    if (!library) return 0;
    Module module;
    module.name = key;
    module.library = library;
    module.loadCount = 1;
    HMODULE handle = Modules().Add(module);
    if (!handle) dlclose(library);
    return handle;
}

void *WINAPI GetProcAddress(HMODULE handle, LPCSTR name) {
    Module *module = Modules().Find(handle);
    if (!module || !module->library || !name) return nullptr;
    void *symbol = dlsym(module->library, name);
    if (!symbol) return nullptr;
    // dlsym also finds what the module's own dependencies define; a module
    // exports only what it defines itself.
    link_map *map = nullptr;
    Dl_info info;
    if (dlinfo(module->library, RTLD_DI_LINKMAP, &map) != 0 || !map || !dladdr(symbol, &info) || !info.dli_fname ||
        std::strcmp(info.dli_fname, map->l_name) != 0)
        return nullptr;
    return symbol;
}

BOOL WINAPI FreeLibrary(HMODULE handle) {
    Module *module = Modules().Find(handle);
    if (!module || module->loadCount == 0) return FALSE;
    if (--module->loadCount == 0 && module->library) {
        dlclose(module->library);
        Modules().Remove(handle);
    }
    return TRUE;
}

UINT WINAPI SetErrorMode(UINT mode) {
    static UINT current = 0;
    UINT previous = current;
    current = mode;
    return previous;
}

BOOL WINAPI q9win_RegisterResource(HMODULE module, LPCSTR type, LPCSTR name, const void *data, DWORD size) {
    if (!Modules().Find(module) || !type || !name || (!data && size)) return FALSE;
    Resource resource{module, Upper(type), Upper(name), data, size};
    return Resources().Add(resource) != 0 ? TRUE : FALSE;
}

HRSRC WINAPI FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
    if (!Modules().Find(module)) return 0;
    std::string wantedType = Upper(type), wantedName = Upper(name);
    HRSRC found = 0;
    Resources().ForEachLive([&](uint32_t handle, Resource &resource) {
        if (!found && resource.module == module && resource.type == wantedType && resource.name == wantedName)
            found = handle;
    });
    return found;
}

HGLOBAL WINAPI LoadResource(HMODULE module, HRSRC handle) {
    Resource *resource = Resources().Find(handle);
    if (!resource || resource->module != module) return 0;
    return LoadedResources().Add(handle);
}

void *WINAPI LockResource(HGLOBAL loaded) {
    HRSRC *source = LoadedResources().Find(loaded);
    if (!source) return nullptr;
    Resource *resource = Resources().Find(*source);
    return resource ? const_cast<void *>(resource->data) : nullptr;
}

DWORD WINAPI SizeofResource(HMODULE module, HRSRC handle) {
    Resource *resource = Resources().Find(handle);
    return resource && resource->module == module ? resource->size : 0;
}

BOOL WINAPI FreeResource(HGLOBAL loaded) { return LoadedResources().Remove(loaded) ? TRUE : FALSE; }

}  // extern "C"
