// Printer device contexts: CreateDCA hands every driver name but "DISPLAY"
// to this file, which makes a printer context of the "PDF" driver, whose
// port is the path of the PDF file its jobs are written to, or of the "CUPS"
// driver, whose port names the CUPS queue its jobs are sent to ("" or
// "default": CUPS's default destination).
#include <strings.h>

#include <cstdlib>
#include <new>
#include <unordered_map>

#include "faults.h"
#include "gdi_internal.h"
#include "printer_internal.h"

namespace q9win {
namespace {

std::unordered_map<HDC, PrinterJob> &Jobs() {
    // Never destroyed, like the stand-in's handle tables: a context may
    // still be deleted from another library's unload destructor.
    static std::unordered_map<HDC, PrinterJob> &jobs = *new std::unordered_map<HDC, PrinterJob>();
    return jobs;
}

DWORD &LastJobId() {
    static DWORD id = 0;
    return id;
}

std::string &PrinterFailure() {
    static std::string &reason = *new std::string();
    return reason;
}

int PrinterCaps(HDC dc, DeviceContext & /*context*/, int index) {
    PrinterJob *job = FindPrinterJob(dc);
    return job ? PrinterDeviceCaps(job->setup, index) : 0;
}

int PrinterStretchDIBits(HDC dc, DeviceContext & /*context*/, int xDest, int yDest, int destWidth, int destHeight,
                         int xSrc, int ySrc, int srcWidth, int srcHeight, const void *bits, const BITMAPINFO *info,
                         UINT colorUse, DWORD rop) {
    PrinterJob *job = FindPrinterJob(dc);
    if (!job) return 0;
    return PlaceDIB(*job, xDest, yDest, destWidth, destHeight, xSrc, ySrc, srcWidth, srcHeight, bits, info, colorUse,
                    rop);
}

// A context deleted in the middle of a job abandons it: nothing is written.
void PrinterRelease(HDC dc, DeviceContext & /*context*/) {
    auto found = Jobs().find(dc);
    if (found == Jobs().end()) return;
    FreePages(found->second.pages);
    std::vector<PrintedPage> current{std::move(found->second.current)};
    FreePages(current);
    CloseSpool(found->second);
    Jobs().erase(found);
}

const PrinterOps PDF_PRINTER = {PrinterCaps, PrinterStretchDIBits, PrinterRelease};

HDC CreatePdfPrinterDC(LPCSTR driver, LPCSTR device, LPCSTR output, const void * /*initData*/) {
    if (!driver) return 0;
    PrinterJob job;
    if (strcasecmp(driver, "CUPS") == 0) {
        job.toQueue = true;
        if (output && strcasecmp(output, "default") != 0) job.port = output;
    } else if (strcasecmp(driver, "PDF") == 0) {
        if (!output || !*output) return 0;  // nowhere to print to
        job.port = output;
    } else {
        return 0;
    }
    if (!ParsePrinterDevice(device, &job.setup)) return 0;
    // The module that writes the jobs is loaded with the first printer
    // context: a printer that could never print is refused here.
    std::string missing;
    if (!PrintModule(&missing)) {
        SetPrinterFailure(missing);
        return 0;
    }
    if (ShouldFail(Q9WIN_FAULT_GDI)) return 0;
    DeviceContext context;
    context.kind = DEVICE_PRINTER;
    context.bitsPerPixel = 24;
    context.printer = &PDF_PRINTER;
    HDC handle = DeviceContexts().Add(context);
    if (!handle) return 0;
    try {
        Jobs()[handle] = std::move(job);
    } catch (const std::bad_alloc &) {
        DeviceContexts().Remove(handle);
        return 0;
    }
    return handle;
}

// The printer code makes itself known to CreateDCA as the library loads.
struct Registration {
    Registration() { createPrinterDC = CreatePdfPrinterDC; }
} registration;

}  // namespace

PrinterJob *FindPrinterJob(HDC dc) {
    DeviceContext *context = DeviceContexts().Find(dc);
    if (!context || context->kind != DEVICE_PRINTER || context->printer != &PDF_PRINTER) return nullptr;
    auto found = Jobs().find(dc);
    return found == Jobs().end() ? nullptr : &found->second;
}

void SetPrinterFailure(const std::string &reason) { PrinterFailure() = reason; }

void SetPrinterJobId(DWORD id) { LastJobId() = id; }

}  // namespace q9win

using namespace q9win;

extern "C" {

BOOL WINAPI q9win_SetPrinterSetting(HDC dc, LPCSTR name, LPCSTR value) {
    PrinterJob *job = FindPrinterJob(dc);
    if (!job || !name || !value) return FALSE;
    if (strcasecmp(name, "title") == 0) {
        job->title = value;
        return TRUE;
    }
    if (strcasecmp(name, "jpeg-quality") == 0) {
        char *end = nullptr;
        long quality = std::strtol(value, &end, 10);
        if (end == value || *end != '\0' || quality < 0 || quality > 100) return FALSE;
        job->jpegQuality = int(quality);
        return TRUE;
    }
    return FALSE;
}

DWORD WINAPI q9win_GetPrinterJobId(void) { return LastJobId(); }

BOOL WINAPI q9win_GetPrinterFailure(LPSTR buffer, UINT size) {
    if (!buffer || size == 0) return FALSE;
    const std::string &reason = PrinterFailure();
    size_t count = reason.size() < size - 1 ? reason.size() : size - 1;
    reason.copy(buffer, count);
    buffer[count] = '\0';
    return reason.empty() ? FALSE : TRUE;
}

}  // extern "C"
