// The printer escapes: a job is STARTDOC, drawing, NEWFRAME after each page,
// ENDDOC; ENDDOC writes the PDF file.  Results as the Windows escapes give
// them: positive on success, SP_ERROR on failure, 0 for an escape the
// context does not know.
#include <cstring>
#include <new>

#include "gdi_internal.h"
#include "printer_internal.h"

namespace q9win {
namespace {

const int SUPPORTED_ESCAPES[] = {NEWFRAME, ABORTDOC, QUERYESCSUPPORT, STARTDOC, ENDDOC, SET_BOUNDS};

void DiscardJob(PrinterJob &job) {
    FreePages(job.pages);
    std::vector<PrintedPage> current{std::move(job.current)};
    FreePages(current);
    job.current = PrintedPage{};
    job.inDocument = false;
    job.failure.clear();
    CloseSpool(job);
}

int QueryEscapeSupport(int inSize, LPCSTR in) {
    if (!in || (inSize != 2 && inSize < 4)) return 0;
    int code;
    if (inSize == 2) {
        int16_t shortCode;
        std::memcpy(&shortCode, in, 2);
        code = shortCode;
    } else {
        int32_t longCode;
        std::memcpy(&longCode, in, 4);
        code = longCode;
    }
    for (int supported : SUPPORTED_ESCAPES)
        if (code == supported) return 1;
    return 0;
}

int EndFrame(PrinterJob &job) {
    if (!job.inDocument) return SP_ERROR;
    try {
        job.pages.push_back(std::move(job.current));
    } catch (const std::bad_alloc &) {
        return SP_OUTOFMEMORY;  // the page stays where it was: a later frame may still end it
    }
    job.current = PrintedPage{};
    return 1;
}

// Writes every ended frame, and the page drawn since the last one if
// anything was drawn on it, so that nothing drawn is lost.  A job that drew
// nothing and ended no frame prints nothing and writes no file.  The job is
// over either way.
int EndDocument(PrinterJob &job) {
    if (!job.inDocument) return SP_ERROR;
    int result = 1;
    if (!job.current.images.empty() && EndFrame(job) < 0) result = SP_OUTOFMEMORY;
    SetPrinterJobId(0);
    if (!job.failure.empty()) {
        SetPrinterFailure(
            (job.toQueue ? (job.port.empty() ? std::string("the default CUPS queue") : job.port) : job.port) + ": " +
            job.failure);
        result = SP_ERROR;
    }
    if (result > 0 && !job.pages.empty()) {
        std::string reason;
        if (job.toQueue) {
            int id = SubmitPdfJob(job, &reason);
            SetPrinterJobId(DWORD(id));
            if (id > 0) {
                SetPrinterFailure("");
            } else {
                SetPrinterFailure((job.port.empty() ? std::string("the default CUPS queue") : job.port) + ": " +
                                  reason);
                result = SP_ERROR;
            }
        } else if (WritePdfFile(job, job.port, &reason)) {
            SetPrinterFailure("");
        } else {
            SetPrinterFailure(job.port + ": " + reason);
            result = SP_ERROR;
        }
    }
    DiscardJob(job);
    return result;
}

}  // namespace
}  // namespace q9win

using namespace q9win;

extern "C" {

int WINAPI Escape(HDC dc, int code, int inSize, LPCSTR in, void * /*out*/) {
    DeviceContext *context = DeviceContexts().Find(dc);
    if (!context) return SP_ERROR;
    PrinterJob *job = FindPrinterJob(dc);
    if (!job) return 0;  // no escape means anything on the screen or a bitmap
    switch (code) {
    case QUERYESCSUPPORT: return QueryEscapeSupport(inSize, in);
    case SET_BOUNDS:
        if (!in || inSize < int(sizeof(RECT))) return SP_ERROR;
        std::memcpy(&job->bounds, in, sizeof(RECT));
        return 1;
    case STARTDOC: {
        if (job->inDocument) return SP_ERROR;
        // The input, when there is one, is the document's name.
        if (in && inSize > 0) job->title.assign(in, strnlen(in, size_t(inSize)));
        std::string reason;
        if (!OpenSpool(*job, &reason)) {
            SetPrinterFailure(reason);
            return SP_ERROR;
        }
        job->inDocument = true;
        return 1;
    }
    case NEWFRAME: return EndFrame(*job);
    case ENDDOC: return EndDocument(*job);
    case ABORTDOC:
        if (!job->inDocument) return SP_ERROR;
        DiscardJob(*job);
        return 1;
    default: return 0;
    }
}

}  // extern "C"
