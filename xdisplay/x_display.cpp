// The display module (libq9x.so): the X display behind the stand-in's
// windows, loaded by the stand-in when the first window wants a display
// (win32/display_module.h, win32/x_display.h for the seam other services
// share).  The connection, display windows, pixel transfer and the
// translation of X events into what the window service understands.
#include "win32/display_module.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb_icccm.h>
#include <xcb/xcb_image.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace q9win {
namespace xmodule {

// Set by SetHost. HandleEvent, PutPixels and Forget call through it without testing for null, so
// SetHost has to run before events are dispatched or pixels are sent.
const DisplayHost *host = nullptr;

typedef DisplayEventHook EventHook;

// Declared ahead because Open uses Flush and Atom, and CreateDisplayWindow uses SetTitle, before
// their definitions.
bool Open();
xcb_connection_t *Connection();
bool Broken();
xcb_atom_t Atom(const char *name);
bool DispatchPending();
bool Flush(bool roundTrip);
void SetTitle(uint32_t id, const char *title);
// The clipboard (clipboard.cpp).
int ClipboardOffer(std::vector<uint8_t> *bmp, ClipboardPngMaker pngMaker);
void ClipboardWithdraw();
int ClipboardState();
bool ClipboardWaitTaken(int timeoutMs);
bool ClipboardForeignTargets(std::vector<std::string> *targets, std::string *reason);
bool ClipboardFetch(const char *target, std::vector<uint8_t> *bytes, std::string *type, std::string *reason);
void ClipboardCounts(uint32_t counts[4]);

namespace {

// A System V memory segment attached both here and in the X server. A null memory pointer means
// there is none; ReleaseShm and PutPixels test that, not the ids.
struct ShmSegment {
    xcb_shm_seg_t id = 0;
    int shmId = -1;
    uint8_t *memory = nullptr;
    size_t bytes = 0;
};

// What is kept for an X window, stored in Display::windows under the X id. It can be copied freely
// while it has no segment, but clearing or erasing it does not unmap one: ReleaseShm or Forget has
// to do that first.
struct DisplayWindow {
    HWND window = 0;
    xcb_gcontext_t gc = 0;
    ShmSegment shm;
    // The client size in pixels that the segment was made for. PutPixels makes a new segment when
    // the surface's size differs; 0 by 0 goes with having none.
    int shmWidth = 0, shmHeight = 0;
    bool putPending = false;  // the server may still be reading the segment
};

// The state of the single connection. A null connection means not open, and the fields that Open
// fills in mean something only while it is set.
struct Display {
    xcb_connection_t *connection = nullptr;
    // Set by the first attempt, so that later calls of Open return false at once instead of trying
    // an absent display again for each window. Forget clears it.
    bool triedOpen = false;
    bool broken = false;
    bool reportedBroken = false;
    const xcb_setup_t *setup = nullptr;
    xcb_screen_t *screen = nullptr;
    xcb_visualtype_t *visual = nullptr;
    int bitsPerPixel = 32;  // of the visual's depth, in images
    bool serverMsbFirst = false;
    // Each table turns a channel value of 0 to 255 into its bits at their place in a pixel, so a
    // pixel is three lookups joined by OR.
    uint32_t redTable[256], greenTable[256], blueTable[256];
    bool plainBgrx = false;  // 32 bits, red 0xFF0000, green 0xFF00, blue 0xFF, least significant byte first
    bool shm = false;
    uint32_t maxRequestBytes = 0;
    xcb_window_t helper = 0;
    xcb_atom_t wmProtocols = 0, wmDeleteWindow = 0;
    std::map<uint32_t, DisplayWindow> windows;
    std::map<std::string, xcb_atom_t> atoms;
    std::vector<std::pair<EventHook, void *>> hooks;
    // Events handed back through Requeue, owned by this queue. DispatchPending handles them before
    // it reads new ones from the connection.
    std::deque<xcb_generic_event_t *> requeued;
    // The key map: keysyms per key code.
    uint8_t minKeyCode = 8, maxKeyCode = 255;
    // Stays 0 until a key map has been read, and KeysymOf then answers 0 for any key.
    uint8_t keysymsPerCode = 0;
    std::vector<uint32_t> keysyms;
    uint64_t pixelsSent = 0;
    std::vector<uint8_t> strip;  // PutImage without shared memory
};

Display &TheDisplay() {
    // Kept to the end of the process: windows outlive every static object.
    static Display &display = *new Display;
    return display;
}

// Prints the first failure of a connection and stays silent after that; Forget resets the flag, so
// a later connection can report again.
void ReportOnce(const char *what) {
    Display &d = TheDisplay();
    if (d.reportedBroken) return;
    d.reportedBroken = true;
    std::fprintf(stderr, "q9win: %s; windows stay in memory from now on\n", what);
}

// True also when there is no connection at all, unlike Broken. A failure is remembered in the
// broken flag, so it holds until Forget clears it.
bool CheckBroken() {
    Display &d = TheDisplay();
    if (!d.connection) return true;
    if (d.broken) return true;
    if (xcb_connection_has_error(d.connection)) {
        d.broken = true;
        ReportOnce("the connection to the X display failed");
        return true;
    }
    return false;
}

// The position of the lowest set bit: 0xFF00 gives 8. The test for a zero mask keeps the loop from
// running forever, and the answer is then 0.
int ShiftOf(uint32_t mask) {
    int shift = 0;
    while (mask && !(mask & 1)) mask >>= 1, ++shift;
    return shift;
}

int BitsOf(uint32_t mask) {
    int bits = 0;
    for (; mask; mask >>= 1) bits += int(mask & 1);
    return bits;
}

// Scales 0 to 255 to the channel's width with rounding, then moves it into place. For the mask
// 0xF800 the shift is 11 and top is 31: 128 becomes (128 * 31 + 127) / 255 = 16, and 255 becomes
// 31, which lands on 0xF800.
void FillChannel(uint32_t *table, uint32_t mask) {
    int shift = ShiftOf(mask), bits = BitsOf(mask);
    // Shifting a 32-bit value by 32 is undefined, so a mask with all bits set gets its own case.
    uint32_t top = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    for (uint32_t v = 0; v < 256; ++v) table[v] = ((v * top + 127) / 255) << shift;
}

// Looks up the root window's own visual and the image format of its depth, then builds the channel
// tables from the masks. On false, Open gives the connection up.
bool ChooseVisual(Display &d) {
    for (xcb_depth_iterator_t depths = xcb_screen_allowed_depths_iterator(d.screen); depths.rem;
         xcb_depth_next(&depths)) {
        if (depths.data->depth != d.screen->root_depth) continue;
        for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(depths.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->visual_id == d.screen->root_visual) d.visual = v.data;
    }
    // The channel tables need pixels split into red, green and blue fields by masks, which these
    // two classes have.
    if (!d.visual ||
        (d.visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR && d.visual->_class != XCB_VISUAL_CLASS_DIRECT_COLOR))
        return false;
    // Cleared so that a depth without a listed format fails the test below instead of passing with
    // the default of 32.
    d.bitsPerPixel = 0;
    for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(d.setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == d.screen->root_depth) d.bitsPerPixel = f.data->bits_per_pixel;
    // ConvertRow writes pixels of two or four bytes and nothing else, so packed 24-bit images are
    // refused here.
    if (d.bitsPerPixel != 16 && d.bitsPerPixel != 32) return false;
    d.serverMsbFirst = d.setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    FillChannel(d.redTable, d.visual->red_mask);
    FillChannel(d.greenTable, d.visual->green_mask);
    FillChannel(d.blueTable, d.visual->blue_mask);
    // With these masks the tables would only shift each byte into place, since (v * 255 + 127) /
    // 255 is v again. ConvertRow can then copy 24-bit rows without any lookup.
    d.plainBgrx = d.bitsPerPixel == 32 && !d.serverMsbFirst && d.visual->red_mask == 0xFF0000u &&
                  d.visual->green_mask == 0xFF00u && d.visual->blue_mask == 0xFFu;
    return true;
}

// Called by Open and again when the server announces a changed keyboard mapping. Without a reply
// the keysyms already held stay in use.
void ReadKeyMap(Display &d) {
    d.minKeyCode = d.setup->min_keycode;
    d.maxKeyCode = d.setup->max_keycode;
    xcb_get_keyboard_mapping_reply_t *reply = xcb_get_keyboard_mapping_reply(
        d.connection, xcb_get_keyboard_mapping(d.connection, d.minKeyCode, uint8_t(d.maxKeyCode - d.minKeyCode + 1)),
        nullptr);
    if (!reply) return;
    d.keysymsPerCode = reply->keysyms_per_keycode;
    xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(reply);
    // Copied out because the keysyms lie inside the reply, which is freed next.
    d.keysyms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply));
    std::free(reply);
}

// The keysyms lie in rows of keysymsPerCode, starting at minKeyCode. With a minimum of 8 and 7 per
// code, code 38 in column 1 is entry 30 * 7 + 1 = 211. A code or column outside the map gives 0,
// which is no keysym.
uint32_t KeysymOf(const Display &d, uint8_t code, int column) {
    if (code < d.minKeyCode || d.keysymsPerCode == 0) return 0;
    size_t at = size_t(code - d.minKeyCode) * d.keysymsPerCode + size_t(column);
    return column < d.keysymsPerCode && at < d.keysyms.size() ? d.keysyms[at] : 0;
}

// The virtual key of a key, from its unshifted keysym.
uint32_t VirtualKeyOf(uint32_t sym) {
    // The virtual keys of letters are the codes of the capitals, so both cases lead to the same
    // key.
    if (sym >= 'a' && sym <= 'z') return sym - 'a' + 'A';
    if ((sym >= 'A' && sym <= 'Z') || (sym >= '0' && sym <= '9')) return sym;
    switch (sym) {
    case ' ': return VK_SPACE;
    case '=':
    case '+': return VK_OEM_PLUS;
    case '-': return VK_OEM_MINUS;
    case 0xFF08: return VK_BACK;
    case 0xFF09: return VK_TAB;
    case 0xFF0D: return VK_RETURN;
    case 0xFF1B: return VK_ESCAPE;
    case 0xFF50: return VK_HOME;
    case 0xFF51: return VK_LEFT;
    case 0xFF52: return VK_UP;
    case 0xFF53: return VK_RIGHT;
    case 0xFF54: return VK_DOWN;
    case 0xFF55: return VK_PRIOR;
    case 0xFF56: return VK_NEXT;
    case 0xFF57: return VK_END;
    case 0xFFAB: return VK_ADD;
    case 0xFFAD: return VK_SUBTRACT;
    // The left and right keys have keysyms of their own but share one virtual key, as do the two
    // Control keys below.
    case 0xFFE1:
    case 0xFFE2: return VK_SHIFT;
    case 0xFFE3:
    case 0xFFE4: return VK_CONTROL;
    }
    // Twelve keysyms in a row match twelve virtual keys in a row: 0xFFC0 is VK_F1 + 2, that is
    // VK_F3.
    if (sym >= 0xFFBE && sym <= 0xFFC9) return VK_F1 + (sym - 0xFFBE);
    return 0;
}

// The character a key types with the modifiers held (0 for none).
uint32_t CharacterOf(const Display &d, uint8_t code, uint16_t state) {
    bool shift = (state & XCB_MOD_MASK_SHIFT) != 0;
    uint32_t sym = KeysymOf(d, code, shift ? 1 : 0);
    // A key may list no shifted keysym. Its plain one is used then, with a letter made a capital
    // here.
    if (shift && sym == 0) {
        sym = KeysymOf(d, code, 0);
        if (sym >= 'a' && sym <= 'z') sym = sym - 'a' + 'A';
    }
    // Caps Lock touches lower-case letters and nothing else, so digits and signs keep what the
    // Shift state chose.
    if ((state & XCB_MOD_MASK_LOCK) && sym >= 'a' && sym <= 'z') sym = sym - 'a' + 'A';
    // Keysyms in this range equal their ASCII codes. The editing and keypad keys below need
    // translating, and whatever is left types nothing.
    if (sym >= 0x20 && sym <= 0x7E) return sym;
    if (sym == 0xFF0D) return '\r';
    if (sym == 0xFF1B) return 0x1B;
    if (sym == 0xFF08) return 0x08;
    if (sym == 0xFF09) return '\t';
    if (sym == 0xFFAB) return '+';
    if (sym == 0xFFAD) return '-';
    return 0;
}

void ReleaseShm(DisplayWindow &w) {
    Display &d = TheDisplay();
    if (w.shm.memory) {
        // The detach is queued behind earlier puts, and the server takes requests in order, so it
        // is done with the segment before it lets go. On a failed connection just the local
        // mapping is dropped.
        if (d.connection && !d.broken) xcb_shm_detach(d.connection, w.shm.id);
        shmdt(w.shm.memory);
    }
    // Emptied so that a second call finds nothing to detach.
    w.shm = ShmSegment{};
    w.shmWidth = w.shmHeight = 0;
}

// Replaces the window's segment with one for the whole client area: 640 by 480 at 32 bits takes
// 1,228,800 bytes. On false the window has no segment and PutPixels sends the pixels inside
// requests instead.
bool MakeShm(DisplayWindow &w, int width, int height) {
    Display &d = TheDisplay();
    ReleaseShm(w);
    size_t bytes = size_t(width) * size_t(height) * size_t(d.bitsPerPixel / 8);
    int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return false;
    void *memory = shmat(id, nullptr, 0);
    // shmat reports failure with the address -1, not with null.
    if (memory == reinterpret_cast<void *>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    w.shm.id = xcb_generate_id(d.connection);
    xcb_void_cookie_t attached = xcb_shm_attach_checked(d.connection, w.shm.id, uint32_t(id), 0);
    // Waits for the server's answer. This shows whether it could attach, and makes sure it has
    // done so before the segment is marked for removal below.
    xcb_generic_error_t *error = xcb_request_check(d.connection, attached);
    // Marked for removal at once: it goes when both sides let go, whatever happens.
    shmctl(id, IPC_RMID, nullptr);
    if (error) {
        std::free(error);
        shmdt(memory);
        w.shm = ShmSegment{};
        d.shm = false;  // a remote server, or one that refuses: PutImage from now on
        return false;
    }
    w.shm.shmId = id;
    w.shm.memory = static_cast<uint8_t *>(memory);
    w.shm.bytes = bytes;
    w.shmWidth = width;
    w.shmHeight = height;
    return true;
}

#if defined(__x86_64__)
// Blue, green, red bytes to 32-bit pixels, four at a time: the common case of
// a true-colour screen on a true-colour display, where the conversion is
// most of the cost of showing a window.
__attribute__((target("ssse3"))) void BgrToBgrxWide(const uint8_t *in, uint32_t *out, int32_t n) {
    // An index of -1 makes the shuffle write a zero byte, so each group of three input bytes
    // becomes a 32-bit pixel with an empty top byte.
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    // For a row of 10 pixels the wide loop runs at 0 and 4; the second load covers bytes 12 to 27
    // of 30. At 8 the test 14 <= 10 fails and the plain loop does the last two. The plain loop
    // never has more than five pixels to do.
    int32_t i = 0;
    // Each step reads 16 bytes and uses 12: it stops while they all lie in the row.
    for (; i + 6 <= n; i += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i),
                         _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 3 * i)), spread));
    for (; i < n; ++i) out[i] = uint32_t(in[3 * i]) | uint32_t(in[3 * i + 1]) << 8 | uint32_t(in[3 * i + 2]) << 16;
}
// Asked once at load. BgrToBgrxWide is compiled for SSSE3 whatever the rest is built for, so it
// must not be called on a processor that lacks it.
const bool haveWide = __builtin_cpu_supports("ssse3");
#endif

// The display's pixel values for the pixels of one row of a surface.
void ConvertRow(const Display &d, const Surface &surface, int32_t y, int32_t left, int32_t width, uint8_t *out,
                const uint32_t *valueOf) {
    // The left offset applies to the surface alone: out already points at the place of the first
    // converted pixel. The valueOf table is used for surfaces of 8 bits or fewer, and must have an
    // entry for each value such a pixel can take.
    const uint8_t *row = surface.Row(y);
    if (d.plainBgrx && surface.bitsPerPixel == 24) {
        const uint8_t *in = row + size_t(left) * 3;
        uint32_t *to = reinterpret_cast<uint32_t *>(out);
#if defined(__x86_64__)
        if (haveWide) return BgrToBgrxWide(in, to, width);
#endif
        for (int32_t i = 0; i < width; ++i, in += 3)
            to[i] = uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16;
        return;
    }
    for (int32_t i = 0; i < width; ++i) {
        uint32_t pixel;
        int32_t column = left + i;
        switch (surface.bitsPerPixel) {
        case 24: {
            const uint8_t *in = row + size_t(column) * 3;
            pixel = d.blueTable[in[0]] | d.greenTable[in[1]] | d.redTable[in[2]];
            break;
        }
        case 8: pixel = valueOf[row[column]]; break;
        // The left pixel of a pair sits in the high half of the byte: column 5 is the low half of
        // byte 2.
        case 4: pixel = valueOf[(row[column / 2] >> (column & 1 ? 0 : 4)) & 15]; break;
        // One bit per pixel, the leftmost in the top bit: column 10 is byte 1 shifted right by 5.
        default: pixel = valueOf[(row[column / 8] >> (7 - column % 8)) & 1]; break;
        }
        if (d.bitsPerPixel == 32) {
            if (d.serverMsbFirst)
                out[4 * i] = uint8_t(pixel >> 24), out[4 * i + 1] = uint8_t(pixel >> 16),
                        out[4 * i + 2] = uint8_t(pixel >> 8), out[4 * i + 3] = uint8_t(pixel);
            else
                std::memcpy(out + 4 * i, &pixel, 4);
        } else {
            // For 16-bit displays the tables have put all channels into the low half of the pixel,
            // so two bytes carry it, in the server's order.
            if (d.serverMsbFirst)
                out[2 * i] = uint8_t(pixel >> 8), out[2 * i + 1] = uint8_t(pixel);
            else
                out[2 * i] = uint8_t(pixel), out[2 * i + 1] = uint8_t(pixel >> 8);
        }
    }
}

// The display window whose first exposure ShowWindow waits for, and whether it came.
uint32_t awaitedExposure = 0;
bool exposureArrived = false;

// Handles one event but does not free it; DispatchPending does. The awaited exposure is noted
// before the hooks run, so a hook that takes the event cannot leave Show waiting for it.
void HandleEvent(xcb_generic_event_t *event) {
    Display &d = TheDisplay();
    // The top bit marks an event sent by another client, and is masked off so that such events are
    // handled like the server's own.
    if ((event->response_type & 0x7F) == XCB_EXPOSE) {
        auto *e = reinterpret_cast<xcb_expose_event_t *>(event);
        // A count of 0 marks the last exposure of a series, so the wait ends after the whole
        // series has been read.
        if (e->window == awaitedExposure && e->count == 0) exposureArrived = true;
    }
    // Hooks run in the order they were added, and the first to return true keeps the event from
    // the window service.
    for (auto &hook : d.hooks)
        if (hook.first(event, hook.second)) return;
    uint8_t type = event->response_type & 0x7F;
    switch (type) {
    case 0: break;  // an error of a request nobody checked: a window gone meanwhile
    case XCB_EXPOSE: {
        auto *e = reinterpret_cast<xcb_expose_event_t *>(event);
        if (HWND w = host->windowOfDisplay(e->window))
            host->exposed(w, RECT{e->x, e->y, e->x + e->width, e->y + e->height}, e->count);
        break;
    }
    // Follows a CopyWithin whose source was partly hidden: the area that could not be copied has
    // to be painted. For a complete copy the server sends a different event, which falls to the
    // default case.
    case XCB_GRAPHICS_EXPOSURE: {
        auto *e = reinterpret_cast<xcb_graphics_exposure_event_t *>(event);
        if (HWND w = host->windowOfDisplay(e->drawable))
            host->exposed(w, RECT{e->x, e->y, e->x + e->width, e->y + e->height}, e->count);
        break;
    }
    case XCB_CONFIGURE_NOTIFY: {
        auto *e = reinterpret_cast<xcb_configure_notify_event_t *>(event);
        // A mere move arrives here too and is passed on with an unchanged size.
        if (HWND w = host->windowOfDisplay(e->window)) host->resized(w, e->width, e->height);
        break;
    }
    case XCB_CLIENT_MESSAGE: {
        auto *e = reinterpret_cast<xcb_client_message_event_t *>(event);
        if (e->type == d.wmProtocols && e->format == 32 && e->data.data32[0] == d.wmDeleteWindow)
            if (HWND w = host->windowOfDisplay(e->window)) host->closeAsked(w);
        break;
    }
    case XCB_FOCUS_IN: {
        auto *e = reinterpret_cast<xcb_focus_in_event_t *>(event);
        // These come from the pointer's position or from a keyboard grab starting or ending, not
        // from the focus being given to the window.
        if (e->detail == XCB_NOTIFY_DETAIL_POINTER || e->mode == XCB_NOTIFY_MODE_GRAB ||
            e->mode == XCB_NOTIFY_MODE_UNGRAB)
            break;
        if (HWND w = host->windowOfDisplay(e->event)) host->focusGained(w);
        break;
    }
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE: {
        // Press and release events share one layout, so one cast serves both; the same goes for
        // the buttons below.
        auto *e = reinterpret_cast<xcb_key_press_event_t *>(event);
        HWND w = host->windowOfDisplay(e->event);
        if (!w) break;
        // The virtual key is taken from the unshifted column and so does not depend on Shift,
        // while the character does. Where + is Shift and =, the two together give VK_OEM_PLUS with
        // the character +.
        uint32_t vk = VirtualKeyOf(KeysymOf(d, e->detail, 0));
        host->key(w, type == XCB_KEY_PRESS, vk, CharacterOf(d, e->detail, e->state), e->detail, e->state, e->time);
        break;
    }
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE: {
        auto *e = reinterpret_cast<xcb_button_press_event_t *>(event);
        if (HWND w = host->windowOfDisplay(e->event))
            host->button(w, e->detail, type == XCB_BUTTON_PRESS, e->event_x, e->event_y, e->root_x, e->root_y, e->state,
                         e->time);
        break;
    }
    case XCB_MOTION_NOTIFY: {
        auto *e = reinterpret_cast<xcb_motion_notify_event_t *>(event);
        if (HWND w = host->windowOfDisplay(e->event)) host->motion(w, e->event_x, e->event_y, e->state, e->time);
        break;
    }
    case XCB_MAPPING_NOTIFY: {
        auto *e = reinterpret_cast<xcb_mapping_notify_event_t *>(event);
        // Changes to modifiers or pointer buttons do not alter the keysyms, so the map is read
        // again just for the keyboard.
        if (e->request == XCB_MAPPING_KEYBOARD) ReadKeyMap(d);
        break;
    }
    default: break;
    }
}

}  // namespace

// Forgets a connection that failed: its display windows are gone with the
// server, and the stand-in's windows live on in memory.
void Forget(Display &d) {
    // Only the local mappings need undoing, as there is no server left to send a detach to. This
    // must come before the clear, which would lose the addresses.
    for (auto &entry : d.windows)
        if (entry.second.shm.memory) shmdt(entry.second.shm.memory);
    d.windows.clear();
    host->forgetDisplayWindows();
    for (xcb_generic_event_t *event : d.requeued) std::free(event);
    d.requeued.clear();
    // Atom numbers belong to one server, so cached ones could be wrong on the next connection.
    d.atoms.clear();
    xcb_disconnect(d.connection);
    d.connection = nullptr;
    // Clearing triedOpen is what lets Open connect again. The event hooks are kept and serve the
    // next connection as well.
    d.broken = d.reportedBroken = d.triedOpen = false;
}

bool Open() {
    Display &d = TheDisplay();
    // A connection that failed is given up, and a new one tried: the display
    // may be back (or another one named).
    if (d.connection && !CheckBroken()) Flush(true);
    // CheckBroken knows just the errors the connection has already met; the round trip above makes
    // a server that has gone show itself.
    if (d.connection && CheckBroken()) Forget(d);
    if (d.connection) return true;
    if (d.triedOpen) return false;
    d.triedOpen = true;
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(nullptr, &screenNumber);
    // xcb_connect returns an object even when it fails, so the error has to be asked for and the
    // object still released.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        const char *name = std::getenv("DISPLAY");
        std::fprintf(stderr, "q9win: cannot open the X display %s; windows stay in memory\n", name ? name : "");
        return false;
    }
    // A program started from this one does not inherit the connection.
    int descriptor = xcb_get_file_descriptor(connection);
    fcntl(descriptor, F_SETFD, fcntl(descriptor, F_GETFD) | FD_CLOEXEC);
    // Stored before the steps below, because Atom gets at the connection through Connection and
    // would answer 0 without it.
    d.connection = connection;
    d.setup = xcb_get_setup(connection);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(d.setup);
    // Steps to the screen named in the display string: for :0.1 the number is 1, so one step.
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    d.screen = screens.data;
    if (!d.screen || !ChooseVisual(d)) {
        std::fprintf(stderr,
                     "q9win: the X display has no true-colour visual of 16 or 32 bits; windows stay in memory\n");
        // triedOpen stays set here, so later windows neither try again nor repeat the message.
        xcb_disconnect(connection);
        d.connection = nullptr;
        return false;
    }
    // The server gives the length in units of four bytes.
    d.maxRequestBytes = xcb_get_maximum_request_length(connection) * 4;
    const char *shmSetting = std::getenv("X_SHM");
    d.shm = false;
    // Setting X_SHM to 0 turns shared memory off; with another value, or none, the server is
    // asked.
    if (!(shmSetting && std::strcmp(shmSetting, "0") == 0)) {
        xcb_shm_query_version_reply_t *version =
            xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr);
        d.shm = version != nullptr;
        std::free(version);
    }
    ReadKeyMap(d);
    d.wmProtocols = Atom("WM_PROTOCOLS");
    d.wmDeleteWindow = Atom("WM_DELETE_WINDOW");
    d.helper = xcb_generate_id(connection);
    // HandleEvent has no case for property changes, so those of the helper window reach the hooks
    // and nobody else.
    uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, d.helper, d.screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
    return !CheckBroken();
}

// Null also when the connection has failed, so callers need this one test before they use
// d.connection.
xcb_connection_t *Connection() {
    Display &d = TheDisplay();
    return d.connection && !CheckBroken() ? d.connection : nullptr;
}

// False when no display has been opened: it tells a lost connection from one that never was.
bool Broken() { return TheDisplay().connection && CheckBroken(); }

int FileDescriptor() { return Connection() ? xcb_get_file_descriptor(TheDisplay().connection) : -1; }

xcb_window_t HelperWindow() { return Connection() ? TheDisplay().helper : 0; }

// The first use of a name costs a round trip; later ones come from the cache. A failure gives 0
// and is not cached, so the next call asks again.
xcb_atom_t Atom(const char *name) {
    Display &d = TheDisplay();
    auto known = d.atoms.find(name);
    if (known != d.atoms.end()) return known->second;
    if (!Connection()) return 0;
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        d.connection, xcb_intern_atom(d.connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    if (!reply) return 0;
    xcb_atom_t atom = reply->atom;
    std::free(reply);
    d.atoms[name] = atom;
    return atom;
}

void AddEventHook(EventHook hook, void *context) { TheDisplay().hooks.push_back({hook, context}); }

// Takes over the event, which DispatchPending later releases with free, so it must be one that xcb
// allocated and the caller must not free it.
void Requeue(xcb_generic_event_t *event) { TheDisplay().requeued.push_back(event); }

// Returns true when nothing has failed, which includes having no display at all.
bool DispatchPending() {
    Display &d = TheDisplay();
    while (!d.requeued.empty()) {
        xcb_generic_event_t *event = d.requeued.front();
        // Taken off the queue before it is handled, so that a handler that ends up back here, for
        // example through Show, does not meet the same event again.
        d.requeued.pop_front();
        HandleEvent(event);
        std::free(event);
    }
    if (!Connection()) return !Broken();
    while (xcb_generic_event_t *event = xcb_poll_for_event(d.connection)) {
        HandleEvent(event);
        std::free(event);
        // Asked after each event because a handler can lose or replace the connection.
        if (!Connection()) break;
    }
    return !CheckBroken();
}

// True means the connection is still good, not that something arrived: a timeout gives true as
// well. Nothing is flushed here, and poll cannot see events xcb has already read, so callers
// should flush and call DispatchPending first.
bool Wait(int timeoutMs) {
    if (!Connection()) return false;
    // Requeued events are already in memory and would not wake poll.
    if (!TheDisplay().requeued.empty()) return true;
    pollfd entry{xcb_get_file_descriptor(TheDisplay().connection), POLLIN, 0};
    poll(&entry, 1, timeoutMs);
    return !CheckBroken();
}

// Returns the X id, or 0 when there is no working display and the window stays in memory. The
// window is not on the screen until Show maps it.
uint32_t CreateDisplayWindow(HWND window, int x, int y, int width, int height, const char *title) {
    if (!Open()) return 0;
    Display &d = TheDisplay();
    xcb_window_t id = xcb_generate_id(d.connection);
    // A position counts if both coordinates are given; otherwise the window is made at 0, 0
    // without a position hint and the window manager may place it.
    bool placed = x != CW_USEDEFAULT && y != CW_USEDEFAULT;
    // The values must follow the order of the mask's bits: background, gravity, events. North-west
    // gravity keeps the old picture in place on a resize, so the server need not discard what is
    // still visible.
    uint32_t values[3] = {d.screen->black_pixel, XCB_GRAVITY_NORTH_WEST,
                          XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_KEY_PRESS |
                              XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                              XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_FOCUS_CHANGE};
    xcb_create_window(d.connection, d.screen->root_depth, id, d.screen->root, int16_t(placed ? x : 0),
                      int16_t(placed ? y : 0), uint16_t(width), uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      d.screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_BIT_GRAVITY | XCB_CW_EVENT_MASK, values);
    xcb_icccm_set_wm_protocols(d.connection, id, d.wmProtocols, 1, &d.wmDeleteWindow);
    // The property holds two strings, instance and class, each ended by a zero byte. sizeof counts
    // the final zero too, giving 12 bytes.
    static const char CLASS[] = "q9win\0Q9win";
    xcb_icccm_set_wm_class(d.connection, id, sizeof CLASS, CLASS);
    if (placed) {
        xcb_size_hints_t hints{};
        // The 1 marks the position as the user's choice, which window managers commonly respect.
        xcb_icccm_size_hints_set_position(&hints, 1, x, y);
        xcb_icccm_set_wm_normal_hints(d.connection, id, &hints);
    }
    xcb_icccm_wm_hints_t wmHints{};
    xcb_icccm_wm_hints_set_input(&wmHints, 1);
    xcb_icccm_set_wm_hints(d.connection, id, &wmHints);
    DisplayWindow record;
    record.window = window;
    record.gc = xcb_generate_id(d.connection);
    // Asks the server to report the parts that a CopyWithin could not copy; HandleEvent passes
    // them on as exposures.
    uint32_t exposures = 1;
    xcb_create_gc(d.connection, record.gc, id, XCB_GC_GRAPHICS_EXPOSURES, &exposures);
    // Entered before SetTitle, which ignores ids that are not in the map.
    d.windows[id] = record;
    SetTitle(id, title);
    xcb_flush(d.connection);
    if (CheckBroken()) {
        // The record has no segment yet, so erasing it is enough.
        d.windows.erase(id);
        return 0;
    }
    return id;
}

void DestroyDisplayWindow(uint32_t id) {
    Display &d = TheDisplay();
    auto found = d.windows.find(id);
    if (found == d.windows.end()) return;
    // Done even when the connection has failed, since the local mapping would otherwise stay. An
    // unknown id has already been turned away above.
    ReleaseShm(found->second);
    if (Connection()) {
        xcb_free_gc(d.connection, found->second.gc);
        xcb_destroy_window(d.connection, id);
        xcb_flush(d.connection);
    }
    d.windows.erase(found);
}

// Sets the old and the newer title property, a null title counting as empty. The requests are just
// queued; CreateDisplayWindow flushes after its call, and other callers have to flush themselves.
void SetTitle(uint32_t id, const char *title) {
    Display &d = TheDisplay();
    if (!Connection() || !d.windows.count(id)) return;
    uint32_t length = uint32_t(std::strlen(title ? title : ""));
    xcb_icccm_set_wm_name(d.connection, id, XCB_ATOM_STRING, 8, length, title ? title : "");
    xcb_change_property(d.connection, XCB_PROP_MODE_REPLACE, id, Atom("_NET_WM_NAME"), Atom("UTF8_STRING"), 8, length,
                        title ? title : "");
}

void Show(uint32_t id, bool shown) {
    Display &d = TheDisplay();
    if (!Connection() || !d.windows.count(id)) return;
    if (!shown) {
        xcb_unmap_window(d.connection, id);
        xcb_flush(d.connection);
        return;
    }
    xcb_map_window(d.connection, id);
    // Without a window manager nobody else gives the new window the focus;
    // with one, this is refused (an error nobody waits for) and the manager
    // decides.
    xcb_set_input_focus(d.connection, XCB_INPUT_FOCUS_PARENT, id, XCB_CURRENT_TIME);
    xcb_flush(d.connection);
    // Showing is done when the window is on the screen: its first exposure
    // joins the update area (all of it is invalid anyway) before the program
    // paints, so a new window is painted once, not once for UpdateWindow and
    // again for the exposure.  A window manager that takes longer than a
    // second to map it gets the exposure's paint later.
    awaitedExposure = id;
    exposureArrived = false;
    int waited = 0;
    // Events are dispatched inside this loop, so the host's callbacks, including ones for other
    // windows, can run before Show returns. The short poll keeps the wait bounded when nothing
    // arrives.
    while (!exposureArrived && waited < 1000 && Connection()) {
        if (!DispatchPending() || exposureArrived) break;
        pollfd entry{xcb_get_file_descriptor(d.connection), POLLIN, 0};
        poll(&entry, 1, 20);
        waited += 20;
    }
    // Cleared so that HandleEvent no longer takes exposures of this window for the awaited one.
    awaitedExposure = 0;
}

void Configure(uint32_t id, bool move, int x, int y, bool size, int width, int height) {
    Display &d = TheDisplay();
    if (!Connection() || !d.windows.count(id)) return;
    uint16_t mask = 0;
    // Packed without gaps in the order x, y, width, height, as the protocol reads one value per
    // mask bit. For a resize alone the width is therefore values[0].
    uint32_t values[4];
    int n = 0;
    if (move) mask |= XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values[n++] = uint32_t(x), values[n++] = uint32_t(y);
    if (size)
        mask |= XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values[n++] = uint32_t(width),
                                                                    values[n++] = uint32_t(height);
    if (mask) xcb_configure_window(d.connection, id, mask, values);
    xcb_flush(d.connection);
}

// Converts the part of the surface inside the area and queues it for the window, by shared memory
// if possible and inside requests otherwise. It does not flush, so the caller decides when the
// server gets the requests.
void PutPixels(uint32_t id, const Surface &client, const RECT &area) {
    Display &d = TheDisplay();
    auto found = d.windows.find(id);
    if (!Connection() || found == d.windows.end() || !client.bits) return;
    // Clipped to the surface, so that neither the reads from it nor the writes to the segment
    // leave their bounds.
    RECT r{std::max<LONG>(area.left, 0), std::max<LONG>(area.top, 0), std::min<LONG>(area.right, client.width),
           std::min<LONG>(area.bottom, client.height)};
    if (r.left >= r.right || r.top >= r.bottom) return;
    DisplayWindow &w = found->second;
    int width = r.right - r.left, height = r.bottom - r.top;
    uint32_t valueOf[256] = {};
    if (client.bitsPerPixel <= 8) {
        // Translates the palette once per call instead of once per pixel: 2 entries for 1 bit, 16
        // for 4 bits and 256 for 8.
        for (uint32_t v = 0; v < (1u << client.bitsPerPixel); ++v) {
            COLORREF c = host->shownColor(client.bitsPerPixel, v);
            valueOf[v] = d.redTable[GetRValue(c)] | d.greenTable[GetGValue(c)] | d.blueTable[GetBValue(c)];
        }
    }
    const size_t pixelBytes = size_t(d.bitsPerPixel / 8);
    if (d.shm && (w.shmWidth != client.width || w.shmHeight != client.height)) MakeShm(w, client.width, client.height);
    // Tested again because MakeShm may have failed. If the server refused, d.shm is now off for
    // good; if just the allocation failed, this call sends requests and the next one tries again.
    if (d.shm && w.shm.memory) {
        // The server reads the segment when it gets to the put: wait for the
        // last one before writing over it.
        if (w.putPending) Flush(true);
        size_t stride = size_t(client.width) * pixelBytes;
        // Pixels go to the same place in the segment as in the window. At 32 bits, with a client
        // 100 wide, the pixel at column 10 of row 2 starts at byte 2 * 400 + 40 = 840.
        for (int32_t y = r.top; y < r.bottom; ++y)
            ConvertRow(d, client, y, r.left, width, w.shm.memory + size_t(y) * stride + size_t(r.left) * pixelBytes,
                       valueOf);
        xcb_shm_put_image(d.connection, id, w.gc, uint16_t(client.width), uint16_t(client.height), uint16_t(r.left),
                          uint16_t(r.top), uint16_t(width), uint16_t(height), int16_t(r.left), int16_t(r.top),
                          d.screen->root_depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, w.shm.id, 0);
        // No completion event is asked for, so a round trip in Flush is what clears this.
        w.putPending = true;
    } else {
        // Rows in pieces that fit a request (its header takes 24 bytes).
        size_t rowBytes = size_t(width) * pixelBytes;  // a multiple of 4 for 32 bits; padded for 16
        // Rows are rounded up to four bytes: 101 pixels of 16 bits take 202 bytes and are sent as
        // 204.
        size_t paddedRow = (rowBytes + 3) & ~size_t(3);
        size_t room = d.maxRequestBytes > 1024 ? d.maxRequestBytes - 1024 : 0;
        // With room for 261,116 bytes and rows of 2,560, 101 rows go into one request. At least 1
        // is used, so that the loop below advances.
        int rowsPerPut = paddedRow ? int(std::max<size_t>(1, room / paddedRow)) : 1;
        if (size_t(rowsPerPut) * paddedRow > room && paddedRow > room) return;  // a single row too long to send
        for (int32_t top = r.top; top < r.bottom; top += rowsPerPut) {
            int rows = std::min<int>(rowsPerPut, r.bottom - top);
            d.strip.assign(paddedRow * size_t(rows), 0);
            for (int j = 0; j < rows; ++j)
                ConvertRow(d, client, top + j, r.left, width, d.strip.data() + size_t(j) * paddedRow, valueOf);
            // The image points at the strip and owns no memory of its own, as its base is null.
            // Destroying it frees the description and leaves the strip for the next piece.
            xcb_image_t *image =
                xcb_image_create_native(d.connection, uint16_t(width), uint16_t(rows), XCB_IMAGE_FORMAT_Z_PIXMAP,
                                        d.screen->root_depth, nullptr, uint32_t(d.strip.size()), d.strip.data());
            if (!image) return;
            xcb_image_put(d.connection, id, w.gc, image, int16_t(r.left), int16_t(top), 0);
            xcb_image_destroy(image);
        }
    }
    // Counts the clipped area, whichever way it was sent.
    d.pixelsSent += uint64_t(width) * uint64_t(height);
}

// Queued behind earlier puts, so it copies what they have drawn. Like PutPixels it does not flush.
void CopyWithin(uint32_t id, int fromX, int fromY, int width, int height, int toX, int toY) {
    Display &d = TheDisplay();
    auto found = d.windows.find(id);
    if (!Connection() || found == d.windows.end() || width <= 0 || height <= 0) return;
    xcb_copy_area(d.connection, id, id, found->second.gc, int16_t(fromX), int16_t(fromY), int16_t(toX), int16_t(toY),
                  uint16_t(width), uint16_t(height));
}

bool Flush(bool roundTrip) {
    Display &d = TheDisplay();
    if (!Connection()) return !Broken();
    if (!roundTrip) {
        xcb_flush(d.connection);
        return !CheckBroken();
    }
    // The question itself does not matter. The server answers requests in order, so once the reply
    // is here it has finished the earlier puts and no longer reads the segments of any window,
    // which may then be written again.
    std::free(xcb_get_input_focus_reply(d.connection, xcb_get_input_focus(d.connection), nullptr));
    for (auto &entry : d.windows) entry.second.putPending = false;
    return !CheckBroken();
}

uint64_t PixelsSent() { return TheDisplay().pixelsSent; }

// Keeps the pointer, not a copy, so the table must stay valid for as long as the module is used.
void SetHost(const DisplayHost *given) { host = given; }

// Filled in by position, so the entries must stay in the order of the fields of DisplayModuleApi.
const DisplayModuleApi API = {
    DISPLAY_MODULE_VERSION,
    SetHost,
    Open,
    Connection,
    Broken,
    FileDescriptor,
    HelperWindow,
    Atom,
    AddEventHook,
    Requeue,
    DispatchPending,
    Wait,
    CreateDisplayWindow,
    DestroyDisplayWindow,
    SetTitle,
    Show,
    Configure,
    PutPixels,
    CopyWithin,
    Flush,
    PixelsSent,
    ClipboardOffer,
    ClipboardWithdraw,
    ClipboardState,
    ClipboardWaitTaken,
    ClipboardForeignTargets,
    ClipboardFetch,
    ClipboardCounts,
};

}  // namespace xmodule
}  // namespace q9win

// C linkage and default visibility let the loader find this by its plain name. The table is
// static, so the caller must not free it.
extern "C" __attribute__((visibility("default"))) const q9win::DisplayModuleApi *q9win_DisplayModule() {
    return &q9win::xmodule::API;
}
