// The message queue and loop of the stand-in's windows: posted messages,
// WM_QUIT, WM_PAINT made from update areas, timers, the messages the display's
// events become, and WM_PALETTECHANGED after a change of the system palette.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <vector>

#include "window_internal.h"
#include "x_display.h"

namespace q9win {
namespace {

// A timer is known by its window and id together: SetTimer replaces the entry with the same pair
// and KillTimer removes it. The due time is on the wrapping clock of Now, so compare it only
// through Since.
struct Timer {
    HWND window;
    uintptr_t id;
    UINT interval;
    TIMERPROC callback;
    DWORD due;
};

struct Queue {
    std::deque<MSG> posted;
    // Sent from "elsewhere" (WM_PALETTECHANGED): delivered to the procedure
    // at the next retrieval, before anything posted.
    std::deque<MSG> sent;
    // A flag and not a posted message, so WM_QUIT comes out only once no posted message fits the
    // filter.
    bool quit = false;
    int quitCode = 0;
    std::vector<Timer> timers;
    // Shared by all windows and started at 1, because SetTimer returns 0 for failure.
    uintptr_t nextTimerId = 1;
    // The key state of the last input, for GetKeyState and mouse messages.
    uint16_t modifiers = 0;
    bool leftDown = false;
    // The character each key typed when it was last pressed, for TranslateMessage.
    uint32_t characterOfKey[256] = {};
    // Exposures of a series, gathered until its last one.
    std::vector<std::pair<HWND, RECT>> exposed;
    bool reportedNoSource = false;
};

// Allocated once and not destroyed, so the queue stays usable while static objects are being torn
// down.
Queue &TheQueue() {
    static Queue &queue = *new Queue;
    return queue;
}

// A zero window accepts messages for any window, and 0, 0 as the range accepts every message
// number.
bool Matches(const MSG &m, HWND window, UINT first, UINT last) {
    if (window && m.hwnd != window) return false;
    if (first == 0 && last == 0) return true;
    return m.message >= first && m.message <= last;
}

// The difference a - b of two times of the millisecond clock, which wraps.
int32_t Since(DWORD a, DWORD b) { return int32_t(a - b); }

MSG MakeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    MSG m{};
    m.hwnd = window;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = Now();
    return m;
}

// Reads the state as last stored, so an event handler must update modifiers and leftDown before it
// calls this.
WPARAM MouseKeys() {
    Queue &q = TheQueue();
    WPARAM keys = 0;
    if (q.leftDown) keys |= MK_LBUTTON;
    if (q.modifiers & XCB_MOD_MASK_SHIFT) keys |= MK_SHIFT;
    if (q.modifiers & XCB_MOD_MASK_CONTROL) keys |= MK_CONTROL;
    return keys;
}

// Each message leaves the queue before its procedure runs, because the procedure may itself
// retrieve messages and come back here. Testing for empty on every turn also delivers what a
// procedure adds meanwhile.
void DeliverSent() {
    Queue &q = TheQueue();
    while (!q.sent.empty()) {
        MSG m = q.sent.front();
        q.sent.pop_front();
        if (IsWindow(m.hwnd)) SendMessageA(m.hwnd, m.message, m.wParam, m.lParam);
    }
}

// The next message for the filter, taken out with remove; false when there is none now.
bool NextMessage(MSG *out, HWND window, UINT first, UINT last, bool remove) {
    Queue &q = TheQueue();
    DeliverSent();
    if (x::Connection()) x::DispatchPending();
    // Display events can run window procedures (CloseAsked sends WM_CLOSE at once), and these may
    // queue further sent messages, which must still go ahead of the posted ones.
    DeliverSent();
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        if (!Matches(*it, window, first, last)) continue;
        *out = *it;
        // The erase invalidates the iterator, which is harmless only because the function returns
        // straight away.
        if (remove) q.posted.erase(it);
        return true;
    }
    // The window and message filter is not applied to WM_QUIT, so a loop that waits for one window
    // or one range still ends.
    if (q.quit) {
        *out = MakeMessage(0, WM_QUIT, WPARAM(q.quitCode), 0);
        if (remove) q.quit = false;
        return true;
    }
    if (first == 0 || (first <= WM_PAINT && last >= WM_PAINT)) {
        HWND painted = 0;
        uint64_t oldest = UINT64_MAX;
        // Of the windows with something to paint the one created first wins; the others get their
        // turn once its update area is empty.
        Windows().ForEachLive([&](uint32_t handle, Window &w) {
            if (w.shown && w.procedure && !IsRectEmpty(&w.update) && (!window || handle == window) &&
                w.created < oldest)
                painted = handle, oldest = w.created;
        });
        if (painted) {
            // WM_PAINT stays until the update area is validated (BeginPaint).
            *out = MakeMessage(painted, WM_PAINT, 0, 0);
            return true;
        }
    }
    if (first == 0 || (first <= WM_TIMER && last >= WM_TIMER)) {
        DWORD now = Now();
        for (Timer &t : q.timers) {
            if (Since(now, t.due) < 0 || (window && t.window != window)) continue;
            *out = MakeMessage(t.window, WM_TIMER, t.id, LPARAM(reinterpret_cast<uintptr_t>(t.callback)));
            // The next time counts from now and not from the old due time, so missed periods
            // become one message: with interval 100 and due 1000, retrieval at 1350 sets 1450, not
            // 1100. Without remove the timer stays due and is found again.
            if (remove) t.due = now + t.interval;
            return true;
        }
    }
    return false;
}

// Milliseconds to the next timer, -1 when there is none.
int UntilNextTimer() {
    Queue &q = TheQueue();
    if (q.timers.empty()) return -1;
    DWORD now = Now();
    int32_t soonest = INT32_MAX;
    for (const Timer &t : q.timers) soonest = std::min(soonest, Since(t.due, now));
    // An overdue timer gives a negative difference; it becomes 0, so that it is not taken for the
    // -1 that means no timer.
    return std::max(soonest, 0);
}

}  // namespace

// Milliseconds cut to 32 bits, so the value wraps after about 49.7 days. The monotonic clock keeps
// timers unaffected when the time of day is set.
DWORD Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return DWORD(uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u);
}

// All four lists must be cleared: NextMessage hands out posted messages and timers without asking
// whether their window still lives.
void ForgetMessagesOf(HWND window) {
    Queue &q = TheQueue();
    auto of = [window](const MSG &m) { return m.hwnd == window; };
    q.posted.erase(std::remove_if(q.posted.begin(), q.posted.end(), of), q.posted.end());
    q.sent.erase(std::remove_if(q.sent.begin(), q.sent.end(), of), q.sent.end());
    q.timers.erase(
        std::remove_if(q.timers.begin(), q.timers.end(), [window](const Timer &t) { return t.window == window; }),
        q.timers.end());
    q.exposed.erase(
        std::remove_if(q.exposed.begin(), q.exposed.end(), [window](const auto &e) { return e.first == window; }),
        q.exposed.end());
}

// The messages are only queued here; the procedures run at the next retrieval, not in the middle
// of the palette change. With source 0 no window is left out, since no handle is 0.
void SystemPaletteChanged(HWND source) {
    Queue &q = TheQueue();
    std::vector<HWND> others;
    Windows().ForEachLive([&](uint32_t handle, Window &w) {
        // Pixels hold system entries: every one of them may show another colour now.
        if (w.displayWindow && w.client.bitsPerPixel == 8) w.drawn = RECT{0, 0, w.client.width, w.client.height};
        if (w.topLevel && w.procedure && handle != source) others.push_back(handle);
    });
    for (HWND other : others) q.sent.push_back(MakeMessage(other, WM_PALETTECHANGED, WPARAM(source), 0));
}

namespace events {

// A displayWindow of 0 marks a window the display does not show, so id must be that of a real
// display window.
HWND WindowOfDisplay(uint32_t id) {
    HWND found = 0;
    Windows().ForEachLive([&](uint32_t handle, Window &w) {
        if (w.displayWindow == id) found = handle;
    });
    return found;
}

// The count tells how many exposures of the series are still to come: with 2, 1, 0 the first two
// calls only store their area and the third invalidates all three.
void Exposed(HWND window, const RECT &area, int count) {
    Queue &q = TheQueue();
    q.exposed.push_back({window, area});
    if (count > 0) return;
    std::vector<std::pair<HWND, RECT>> series;
    // Each area is kept with its window's handle and looked up again below, so a window that has
    // gone meanwhile is skipped.
    series.swap(q.exposed);
    for (const auto &e : series)
        if (Window *w = Windows().Find(e.first)) AddToUpdate(*w, e.second, true);
}

void Resized(HWND window, int width, int height) {
    // The server exposes what became visible (the window keeps its pixels
    // at the top left), and the exposures invalidate it.
    ResizeClient(window, width, height, false);
}

// Sent and not posted, so the procedure runs during the event dispatch, ahead of any posted input.
void CloseAsked(HWND window) { SendMessageA(window, WM_CLOSE, 0, 0); }

void FocusGained(HWND window) {
    Window *w = Windows().Find(window);
    if (w && w->shown) Activate(window);
}

void Key(HWND window, bool pressed, uint32_t virtualKey, uint32_t character, uint32_t keyCode, uint16_t state,
         uint32_t) {
    Queue &q = TheQueue();
    // The state an X event carries is the one before it: a modifier key's
    // own press or release changes it.
    q.modifiers = state;
    // Pressing Shift alone arrives with the Shift bit clear and its release with the bit set; both
    // are corrected here, so that GetKeyState is right after the event.
    if (virtualKey == VK_SHIFT) q.modifiers = pressed ? (state | XCB_MOD_MASK_SHIFT) : (state & ~XCB_MOD_MASK_SHIFT);
    if (virtualKey == VK_CONTROL)
        q.modifiers = pressed ? (state | XCB_MOD_MASK_CONTROL) : (state & ~XCB_MOD_MASK_CONTROL);
    if (pressed) q.characterOfKey[keyCode & 255] = character;
    // The low word is a repeat count of 1, bits 16 to 23 hold the key code, and a release sets
    // bits 30 and 31. Key code 38 gives 0x00260001 when pressed and 0xC0260001 when released.
    // TranslateMessage takes the key code back out of these bits.
    LPARAM lParam = LPARAM(1 | (keyCode & 255) << 16 | (pressed ? 0u : 0xC0000000u));
    // A key with a character but no virtual key is still posted, since TranslateMessage needs its
    // WM_KEYDOWN to make the WM_CHAR. The modifiers are already stored by now, even for a key that
    // is dropped.
    if (virtualKey == 0 && character == 0) return;
    q.posted.push_back(MakeMessage(window, pressed ? WM_KEYDOWN : WM_KEYUP, virtualKey, lParam));
}

void Button(HWND window, int button, bool pressed, int x, int y, int rootX, int rootY, uint16_t state, uint32_t) {
    Queue &q = TheQueue();
    q.modifiers = state;
    if (button == 1) {
        // Set before MouseKeys is called, so a press carries MK_LBUTTON and a release does not.
        q.leftDown = pressed;
        q.posted.push_back(MakeMessage(window, pressed ? WM_LBUTTONDOWN : WM_LBUTTONUP, MouseKeys(), MAKELPARAM(x, y)));
    } else if ((button == 4 || button == 5) && pressed) {
        // The wheel's lParam holds screen coordinates.
        short delta = button == 4 ? WHEEL_DELTA : -WHEEL_DELTA;
        // The delta sits in the high word as 16 bits: -120 becomes 0xFF88, so wParam is 0xFF880000
        // plus the key flags. The cast to uint16_t keeps the sign from spreading into higher bits.
        q.posted.push_back(
            MakeMessage(window, WM_MOUSEWHEEL, MouseKeys() | WPARAM(uint16_t(delta)) << 16, MAKELPARAM(rootX, rootY)));
    }
}

void Motion(HWND window, int x, int y, uint16_t state, uint32_t) {
    Queue &q = TheQueue();
    q.modifiers = state;
    q.leftDown = (state & XCB_BUTTON_MASK_1) != 0;
    // Motion piles up while a program is busy: only the newest position counts.
    if (!q.posted.empty() && q.posted.back().message == WM_MOUSEMOVE && q.posted.back().hwnd == window)
        q.posted.pop_back();
    // Only a move at the very end of the queue was replaced, so a move never passes a button or
    // key message posted after it.
    q.posted.push_back(MakeMessage(window, WM_MOUSEMOVE, MouseKeys(), MAKELPARAM(x, y)));
}

}  // namespace events
}  // namespace q9win

using namespace q9win;

extern "C" {

// Returns 1 for a message, 0 for WM_QUIT and -1 on failure, so a caller that tests only for
// non-zero would go on looping after an error.
BOOL WINAPI GetMessageA(MSG *message, HWND window, UINT first, UINT last) {
    if (!message) return -1;
    for (;;) {
        if (NextMessage(message, window, first, last, true)) return message->message == WM_QUIT ? 0 : 1;
        // Nothing is waiting, so what was drawn is brought to the display before the loop goes to
        // sleep.
        ShowAllDrawn();
        bool display = x::Connection() != nullptr;
        if (!display && x::Broken()) return -1;
        int timeout = UntilNextTimer();
        // Without a display or a timer nothing could end the wait, so it fails instead of hanging;
        // the reason is printed once only.
        if (!display && timeout < 0) {
            Queue &q = TheQueue();
            if (!q.reportedNoSource) {
                q.reportedNoSource = true;
                std::fprintf(stderr, "q9win: GetMessageA has nothing to wait for (no display, no timer)\n");
            }
            return -1;
        }
        if (display) {
            if (!x::Flush(false) || !x::Wait(timeout)) return -1;
        } else {
            // A wait of 1500 ms becomes 1 s and 500000000 ns. An early wake does no harm, as the
            // loop looks again and works out the rest.
            timespec pause{timeout / 1000, long(timeout % 1000) * 1000000L};
            nanosleep(&pause, nullptr);
        }
    }
}

// Sent messages are delivered and display events handled even when this returns FALSE, so window
// procedures may run inside the call.
BOOL WINAPI PeekMessageA(MSG *message, HWND window, UINT first, UINT last, UINT remove) {
    if (!message) return FALSE;
    if (NextMessage(message, window, first, last, (remove & PM_REMOVE) != 0)) return TRUE;
    ShowAllDrawn();
    x::Flush(false);
    return FALSE;
}

BOOL WINAPI TranslateMessage(const MSG *message) {
    if (!message || message->message != WM_KEYDOWN) return FALSE;
    uint32_t character = TheQueue().characterOfKey[(uintptr_t(message->lParam) >> 16) & 255];
    if (!character) return FALSE;
    // The WM_CHAR goes to the back of the queue, behind messages already posted, and keeps the
    // lParam of its key press.
    TheQueue().posted.push_back(MakeMessage(message->hwnd, WM_CHAR, character, message->lParam));
    return TRUE;
}

LRESULT WINAPI DispatchMessageA(const MSG *message) {
    if (!message) return 0;
    // NextMessage puts a timer's callback in lParam; it is called directly, so a timer without a
    // window works too.
    if (message->message == WM_TIMER && message->lParam) {
        TIMERPROC callback = reinterpret_cast<TIMERPROC>(uintptr_t(message->lParam));
        callback(message->hwnd, WM_TIMER, message->wParam, message->time);
        return 0;
    }
    return SendMessageA(message->hwnd, message->message, message->wParam, message->lParam);
}

void WINAPI PostQuitMessage(int code) {
    TheQueue().quit = true;
    TheQueue().quitCode = code;
}

BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Window 0 is allowed: the message reaches the loop, but DispatchMessageA finds no procedure
    // for it and returns 0.
    if (window && !IsWindow(window)) return FALSE;
    TheQueue().posted.push_back(MakeMessage(window, message, wParam, lParam));
    return TRUE;
}

LRESULT WINAPI SendMessageA(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
    Window *window = Windows().Find(handle);
    if (!window || !window->procedure) return 0;
    // The procedure may destroy its window or create others, which can move the table's entries,
    // so the Window pointer must not be used after the call.
    WNDPROC procedure = window->procedure;
    return procedure(handle, message, wParam, lParam);
}

uintptr_t WINAPI SetTimer(HWND window, uintptr_t id, UINT interval, TIMERPROC callback) {
    Queue &q = TheQueue();
    if (window && !IsWindow(window)) return 0;
    // The caller's id is replaced in these cases, so KillTimer needs the returned one.
    if (!window || id == 0) id = q.nextTimerId++;
    // The lower bound also keeps a timer from being due again the moment it is retrieved.
    interval = std::max<UINT>(interval, 10);
    for (Timer &t : q.timers) {
        if (t.window == window && t.id == id) {
            t.interval = interval, t.callback = callback, t.due = Now() + interval;
            return id;
        }
    }
    q.timers.push_back({window, id, interval, callback, Now() + interval});
    return id;
}

// Timer messages are made at retrieval and not stored, so none from this timer is left in the
// queue afterwards.
BOOL WINAPI KillTimer(HWND window, uintptr_t id) {
    Queue &q = TheQueue();
    size_t before = q.timers.size();
    q.timers.erase(std::remove_if(q.timers.begin(), q.timers.end(),
                                  [&](const Timer &t) { return t.window == window && t.id == id; }),
                   q.timers.end());
    return q.timers.size() < before ? TRUE : FALSE;
}

// Knows only Shift and Control, as of the last input event handled; other keys read as up. The
// high bit makes the result negative while the key is down.
short WINAPI GetKeyState(int virtualKey) {
    uint16_t m = TheQueue().modifiers;
    bool down = (virtualKey == VK_SHIFT && (m & XCB_MOD_MASK_SHIFT)) ||
                (virtualKey == VK_CONTROL && (m & XCB_MOD_MASK_CONTROL));
    return down ? short(0x8000) : 0;
}

}  // extern "C"
