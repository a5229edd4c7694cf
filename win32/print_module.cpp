// Loading the printer module and handing it a job.  The module lives beside
// the stand-in's own library (libq9win.so), where the build and an install
// put it; the loader's search path is tried after that.
#include <dlfcn.h>

#include "printer_internal.h"

namespace q9win {
namespace {

constexpr const char *MODULE_FILE = "libq9print.so";

struct LoadedModule {
    bool tried = false;
    const PrintModuleApi *api = nullptr;
    std::string failure;
};

LoadedModule &Loaded() {
    // Never destroyed: a printer context may be deleted from another
    // library's unload destructor, after this library's statics are gone.
    static LoadedModule &loaded = *new LoadedModule();
    return loaded;
}

std::string FolderOfThisLibrary() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&FolderOfThisLibrary), &info) || !info.dli_fname) return "";
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

void *OpenModule(std::string *failure) {
    std::string folder = FolderOfThisLibrary();
    if (!folder.empty()) {
        if (void *library = dlopen((folder + "/" + MODULE_FILE).c_str(), RTLD_NOW | RTLD_LOCAL)) return library;
    }
    if (void *library = dlopen(MODULE_FILE, RTLD_NOW | RTLD_LOCAL)) return library;
    const char *words = dlerror();
    *failure = std::string("the printer module ") + MODULE_FILE + " cannot be loaded" + (words ? ": " : "") +
               (words ? words : "");
    return nullptr;
}

}  // namespace

const PrintModuleApi *PrintModule(std::string *reason) {
    LoadedModule &loaded = Loaded();
    if (!loaded.tried) {
        loaded.tried = true;
        if (void *library = OpenModule(&loaded.failure)) {
            auto entry = reinterpret_cast<PrintModuleEntry>(dlsym(library, PRINT_MODULE_ENTRY));
            const PrintModuleApi *api = entry ? entry() : nullptr;
            if (api && api->version == PRINT_MODULE_VERSION && api->writePdf) {
                loaded.api = api;
            } else {
                loaded.failure = std::string("the printer module ") + MODULE_FILE + " is not of this version";
                dlclose(library);
            }
        }
    }
    if (!loaded.api && reason) *reason = loaded.failure;
    return loaded.api;
}

bool WritePdfFile(const PrinterSetup &setup, const std::vector<PrintedPage> &pages, const std::string &path,
                  std::string *reason) {
    const PrintModuleApi *module = PrintModule(reason);
    if (!module) return false;
    return ReplaceFile(
        path, [&](HANDLE file, std::string *why) { return module->writePdf(setup, pages, file, why); }, reason);
}

void FreePages(std::vector<PrintedPage> &pages) {
    for (PrintedPage &page : pages)
        for (PlacedImage &image : page.images)
            if (image.samples) GlobalFree(image.samples);
    pages.clear();
}

}  // namespace q9win
