// Loading the printer module and handing it a job.  The module lives beside
// the stand-in's own library (libq9win.so), where the build and an install
// put it; the loader's search path is tried after that.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "own_modules.h"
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

void *OpenModule(std::string *failure) {
    std::string words;
    if (void *library = OpenOwnModule(MODULE_FILE, &words)) return library;
    *failure = std::string("the printer module ") + MODULE_FILE + " cannot be loaded: " + words;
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
            if (api && api->version == PRINT_MODULE_VERSION) {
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

bool OpenSpool(PrinterJob &job, std::string *reason) {
    const char *configured = std::getenv("TMPDIR");
    std::string folder = configured && *configured ? configured : "/tmp";
    int spool = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (spool < 0) {
        // A file system without nameless files: a private name, gone at once.
        std::string name = folder + "/q9print-XXXXXX";
        spool = ::mkostemp(&name[0], O_CLOEXEC);
        if (spool >= 0) ::unlink(name.c_str());
    }
    if (spool < 0) {
        *reason = "cannot make the print spool in " + folder + ": " + std::strerror(errno);
        return false;
    }
    job.spool = spool;
    return true;
}

void CloseSpool(PrinterJob &job) {
    if (job.spool >= 0) ::close(job.spool);
    job.spool = -1;
}

DocumentInfo JobDocumentInfo(const PrinterJob &job) {
    DocumentInfo info;
    info.title = job.title;
    info.producer = std::string("q9img ") + Q9_VERSION;
    return info;
}

bool WritePdfFile(const PrinterJob &job, const std::string &path, std::string *reason) {
    const PrintModuleApi *module = PrintModule(reason);
    if (!module) return false;
    DocumentInfo info = JobDocumentInfo(job);
    return ReplaceFile(
        path,
        [&](HANDLE file, std::string *why) {
            return module->writePdf(job.setup, job.pages, job.spool, info, file, why);
        },
        reason);
}

int SubmitPdfJob(const PrinterJob &job, std::string *reason) {
    const PrintModuleApi *module = PrintModule(reason);
    if (!module) return 0;
    // The document is made whole in memory first: a job that cannot be made
    // never reaches the queue.
    HANDLE memory = q9win_CreateMemoryFile(nullptr, 0);
    if (!memory) {
        *reason = "out of memory for the document";
        return 0;
    }
    int id = 0;
    const void *data = nullptr;
    DWORD size = 0;
    if (module->writePdf(job.setup, job.pages, job.spool, JobDocumentInfo(job), memory, reason) &&
        q9win_GetMemoryFileData(memory, &data, &size)) {
        std::string title = job.title.empty() ? "q9img" : job.title;
        id = module->submitToQueue(data, size, job.port, title, reason);
    }
    CloseHandle(memory);
    return id;
}

void FreePages(std::vector<PrintedPage> &pages) { pages.clear(); }

}  // namespace q9win
