// The stand-in's side of the display: whether windows go on one, and the
// display module (libq9x.so, built from xdisplay/) that talks to it, loaded
// when the first window wants the display.  The module lives beside the
// stand-in's own library, where the build and an install put it; the
// loader's search path is tried after that.
#include "x_display.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "display_module.h"
#include "own_modules.h"

namespace q9win {
namespace x {
namespace {

// Loads the display module once, on demand, and passes calls on to it through its table of
// functions. Window creation, event hooks and the main clipboard requests trigger the loading; the
// other calls use the table only if it is already there. Without a module they return neutral
// answers, so windows carry on in memory. The module reaches back through HOST, which must be set
// before the table is put to use.
constexpr const char *MODULE_FILE = "libq9x.so";

// Handed to the module through HOST. With the ids at 0, window.cpp treats the windows as living in
// memory only and stops noting or sending drawn pixels.
void ForgetDisplayWindows() {
    Windows().ForEachLive([](uint32_t, Window &w) { w.displayWindow = 0; });
}

// The entries are matched by position, so their order must follow DisplayHost's members.
const DisplayHost HOST = {
    events::WindowOfDisplay, events::Exposed, events::Resized, events::CloseAsked,   events::FocusGained, events::Key,
    events::Button,          events::Motion,  ShownColor,      ForgetDisplayWindows,
};

// The module's table, null until it is loaded (and for good when it cannot be).
const DisplayModuleApi *api = nullptr;

const DisplayModuleApi *Module() {
    static bool tried = false;
    if (tried) return api;
    // Set before the attempt, so a failure is reported once and later calls return null without
    // trying again.
    tried = true;
    std::string words;
    void *library = OpenOwnModule(MODULE_FILE, &words);
    if (!library) {
        std::fprintf(stderr, "q9win: the display module %s cannot be loaded: %s; windows stay in memory\n", MODULE_FILE,
                     words.c_str());
        return nullptr;
    }
    auto entry = reinterpret_cast<DisplayModuleEntry>(dlsym(library, DISPLAY_MODULE_ENTRY));
    const DisplayModuleApi *table = entry ? entry() : nullptr;
    // The version is checked before any function in the table is called, since another version may
    // lay the table out differently.
    if (!table || table->version != DISPLAY_MODULE_VERSION) {
        std::fprintf(stderr, "q9win: the display module %s is not of this version; windows stay in memory\n",
                     MODULE_FILE);
        dlclose(library);
        return nullptr;
    }
    // The module gets its callbacks before api is published, so no forwarded call can reach it
    // without them.
    table->setHost(&HOST);
    api = table;
    return api;
}

}  // namespace

// Q9_SCREEN=memory wins over any DISPLAY. A DISPLAY that is set but empty counts as none.
bool Wanted() {
    const char *display = std::getenv("DISPLAY");
    const char *screen = std::getenv("Q9_SCREEN");
    if (screen && std::strcmp(screen, "memory") == 0) return false;
    return display && *display;
}

// May load the module, and then asks it to open the display. The short circuit keeps api from
// being used while null.
bool Open() { return Module() && api->open(); }
xcb_connection_t *Connection() { return api ? api->connection() : nullptr; }
bool Broken() { return api && api->broken(); }
int FileDescriptor() { return api ? api->fileDescriptor() : -1; }
xcb_window_t HelperWindow() { return api ? api->helperWindow() : 0; }
xcb_atom_t Atom(const char *name) { return api ? api->atom(name) : 0; }
void AddEventHook(EventHook hook, void *context) {
    if (Module()) api->addEventHook(hook, context);
}
// Takes ownership of the event. With no module to queue it, it is freed here, as XCB events are
// allocated with malloc.
void Requeue(xcb_generic_event_t *event) {
    if (api)
        api->requeue(event);
    else
        std::free(event);
}
// Without a module this reports success, while Wait below reports false at once, without sleeping
// for the timeout.
bool DispatchPending() { return api ? api->dispatchPending() : true; }
bool Wait(int timeoutMs) { return api && api->wait(timeoutMs); }
// Returns 0 when the display cannot be opened, which CreateWindowExA stores as having no display
// window.
uint32_t CreateDisplayWindow(HWND window, int x, int y, int width, int height, const char *title) {
    return Open() ? api->createDisplayWindow(window, x, y, width, height, title) : 0;
}
void DestroyDisplayWindow(uint32_t id) {
    if (api) api->destroyDisplayWindow(id);
}
void SetTitle(uint32_t id, const char *title) {
    if (api) api->setTitle(id, title);
}
void Show(uint32_t id, bool shown) {
    if (api) api->show(id, shown);
}
void Configure(uint32_t id, bool move, int x, int y, bool size, int width, int height) {
    if (api) api->configure(id, move, x, y, size, width, height);
}
void PutPixels(uint32_t id, const Surface &client, const RECT &area) {
    if (api) api->putPixels(id, client, area);
}
void CopyWithin(uint32_t id, int fromX, int fromY, int width, int height, int toX, int toY) {
    if (api) api->copyWithin(id, fromX, fromY, width, height, toX, toY);
}
// With no module there is nothing to send, so this counts as success and GdiFlush returns TRUE for
// windows in memory.
bool Flush(bool roundTrip) { return api ? api->flush(roundTrip) : true; }
uint64_t PixelsSent() { return api ? api->pixelsSent() : 0; }

// Loads the module if need be, so the clipboard works before any window has used the display.
int ClipboardOffer(std::vector<uint8_t> *bmp, bool (*pngMaker)(const uint8_t *, size_t, std::vector<uint8_t> *)) {
    return Module() ? api->clipboardOffer(bmp, pngMaker) : CLIPBOARD_NOT_OURS;
}
void ClipboardWithdraw() {
    if (api) api->clipboardWithdraw();
}
int ClipboardState() { return api ? api->clipboardState() : CLIPBOARD_NOT_OURS; }
// True without a module: with no offer made, there is nothing to wait for.
bool ClipboardWaitTaken(int timeoutMs) { return !api || api->clipboardWaitTaken(timeoutMs); }
// On a failed load the reason is written without a null check, so callers must pass a string. The
// targets are left untouched.
bool ClipboardForeignTargets(std::vector<std::string> *targets, std::string *reason) {
    if (Module()) return api->clipboardForeignTargets(targets, reason);
    *reason = "the display module cannot be loaded";
    return false;
}
bool ClipboardFetch(const char *target, std::vector<uint8_t> *bytes, std::string *type, std::string *reason) {
    if (Module()) return api->clipboardFetch(target, bytes, type, reason);
    *reason = "the display module cannot be loaded";
    return false;
}
// All four counters are written in either case, so the caller need not clear the array.
void ClipboardCounts(uint32_t counts[4]) {
    if (api)
        api->clipboardCounts(counts);
    else
        counts[0] = counts[1] = counts[2] = counts[3] = 0;
}

}  // namespace x
}  // namespace q9win
