// Print jobs: starting one on a given or the default printer, ending pages
// and jobs through the printer escapes.
#include <cstdio>
#include <cstring>
#include <new>

#include "core/last_error.h"
#include "core/scope_guards.h"
#include "interop/print.h"

namespace q9 {

PrintState &Printing() {
    static PrintState state{};
    return state;
}

void NoteFailedPrint(HDC dc, const char *reason) {
    if (GetDeviceCaps(dc, TECHNOLOGY) != DT_RASPRINTER) return;
    std::vector<FailedPrintJob> &failed = Printing().failedJobs;
    for (const FailedPrintJob &job : failed)
        if (job.dc == dc) return;
    FailedPrintJob job{dc, ""};
    std::snprintf(job.reason, sizeof job.reason, "%s", reason);
    try {
        failed.push_back(job);
    } catch (const std::bad_alloc &) {
        // Not even that could be kept: the job goes now, so that its end fails all the same.
        Escape(dc, ABORTDOC, 0, nullptr, nullptr);
    }
}

bool SplitPrinterProfile(char *text, const char **device, const char **driver, const char **port) {
    char *comma = std::strchr(text, ',');
    if (!comma || comma == text) return false;
    *comma = '\0';
    *device = text;
    // The driver and the port each run to the next comma or blank; blanks
    // and commas before them are skipped.
    const char *parts[2] = {nullptr, nullptr};
    char *at = comma + 1;
    for (const char *&part : parts) {
        at += std::strspn(at, ", ");
        if (!*at) return false;
        part = at;
        at += std::strcspn(at, ", ");
        if (*at) *at++ = '\0';
    }
    *driver = parts[0];
    *port = parts[1];
    return true;
}

HDC OpenDefaultPrinter() {
    char *text = Printing().profileBuffer;
    DWORD length = GetProfileStringA("windows", "device", "", text, sizeof Printing().profileBuffer);
    // A value cut to the buffer would name another port, a shorter path:
    // one longer than the buffer holds names no printer.
    if (length + 1 >= sizeof Printing().profileBuffer) {
        char whole[sizeof Printing().profileBuffer + 1];
        if (GetProfileStringA("windows", "device", "", whole, sizeof whole) >= length + 1) return 0;
    }
    const char *device, *driver, *port;
    if (!SplitPrinterProfile(text, &device, &driver, &port)) return 0;
    return CreateDCA(driver, device, port, nullptr);
}

RECT PageBounds(HDC dc) {
    int32_t horizontal = GetDeviceCaps(dc, HORZRES), vertical = GetDeviceCaps(dc, VERTRES);
    int32_t dpiX = GetDeviceCaps(dc, LOGPIXELSX), dpiY = GetDeviceCaps(dc, LOGPIXELSY);
    RECT bounds;
    bounds.left = dpiX / 2;
    bounds.top = dpiY / 2;
    bounds.right = dpiX / 2 + horizontal - dpiX;
    bounds.bottom = dpiY / 2 + vertical - dpiY;
    return bounds;
}

namespace {

HDC StartJob(HDC dc) {
    // A context the caller gave stays the caller's; one opened here goes
    // unless the job starts, for it was never handed out.
    OwnedDeviceContext opened;
    if (!dc) {
        opened.Reset(OpenDefaultPrinter());
        dc = opened.get();
        if (!dc) return 0;
    }
    RECT &bounds = Printing().pageBounds;
    bounds = PageBounds(dc);
    Escape(dc, SET_BOUNDS, int(sizeof bounds), reinterpret_cast<LPCSTR>(&bounds), nullptr);  // result ignored
    if (Escape(dc, STARTDOC, 0, nullptr, nullptr) < 1) return 0;
    opened.Release();
    // A new job knows no failure yet; what is kept for contexts deleted
    // without ending their jobs goes too.
    std::vector<FailedPrintJob> &failed = Printing().failedJobs;
    for (size_t i = failed.size(); i-- > 0;)
        if (failed[i].dc == dc || GetDeviceCaps(failed[i].dc, TECHNOLOGY) == 0) failed.erase(failed.begin() + long(i));
    return dc;
}

// A job that lost an image is dropped rather than ended: nothing is printed
// and the port is left as it was.  SP_ERROR (and the reason) for such a job,
// 0 for any other.
int32_t DropFailedJob(HDC dc) {
    ClearFailureReason();
    std::vector<FailedPrintJob> &failed = Printing().failedJobs;
    for (size_t i = 0; i < failed.size(); ++i) {
        if (failed[i].dc != dc) continue;
        SetFailureReason("%s: nothing was printed", failed[i].reason);
        failed.erase(failed.begin() + long(i));
        Escape(dc, ABORTDOC, 0, nullptr, nullptr);
        return SP_ERROR;
    }
    return 0;
}

// 1 for a positive escape result, the result itself otherwise.
int32_t Outcome(int result) { return result > 0 ? 1 : result; }

}  // namespace

}  // namespace q9

using namespace q9;

extern "C" {

HDC Q9API q9_StartPrintJob(HDC dc) { return StartJob(dc); }

HDC Q9API q9_StartPrinterPage(HDC dc) { return StartJob(dc); }

int32_t Q9API q9_NewPrinterPage(HDC dc) {
    ClearFailureReason();
    return Outcome(Escape(dc, NEWFRAME, 0, nullptr, nullptr));
}

int32_t Q9API q9_EndPrinterPage(HDC dc) {
    if (int32_t dropped = DropFailedJob(dc)) return dropped;
    int frame = Escape(dc, NEWFRAME, 0, nullptr, nullptr);
    if (frame <= 0) return frame;
    return Outcome(Escape(dc, ENDDOC, 0, nullptr, nullptr));
}

int32_t Q9API q9_EndPrintJob(HDC dc) {
    if (int32_t dropped = DropFailedJob(dc)) return dropped;
    return Outcome(Escape(dc, ENDDOC, 0, nullptr, nullptr));
}

}  // extern "C"
