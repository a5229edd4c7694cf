// The desktop clipboard (the X CLIPBOARD selection), in the display module.
//
// Two connections of its own, apart from the windows' one:
//   - the serving connection, read by a thread of its own, owns the
//     selection while the stand-in's clipboard holds our image and answers
//     other programs' requests (TARGETS, TIMESTAMP, MULTIPLE, image/bmp,
//     image/png, whole or by INCR), so the image is served whether or not the
//     program ever runs a message loop (a console program, `q9img copy`);
//     at exit it hands the image to a clipboard manager when one runs
//     (SAVE_TARGETS);
//   - the fetching connection, used only in the caller's thread, asks the
//     selection's owner for its targets and one of them.
// The stand-in's clipboard (win32/clipboard.cpp) talks to both through the
// module's table.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "win32/display_module.h"

namespace q9win {
namespace xmodule {
namespace {

typedef std::shared_ptr<const std::vector<uint8_t>> Bytes;

// How long a peer may keep us waiting for one step of a transfer.
constexpr int STEP_TIMEOUT_MS = 3000;
// How long the exit waits for a clipboard manager to take the image.
constexpr int HANDOVER_TIMEOUT_MS = 3000;
// The largest piece of an incremental transfer (the server's request limit
// may make it smaller).  Pieces of a megabyte keep the requestor and the
// server busy at once; much larger ones were measured slower end to end.
constexpr size_t INCR_CHUNK = size_t(1) << 20;

const char *const ATOM_NAMES[] = {"CLIPBOARD",    "TARGETS",    "TIMESTAMP", "MULTIPLE",     "INCR",
                                  "ATOM",         "ATOM_PAIR",  "INTEGER",   "image/bmp",    "image/png",
                                  "image/jpeg",   "image/tiff", "image/gif", "SAVE_TARGETS", "CLIPBOARD_MANAGER",
                                  "Q9_CLIPBOARD", "Q9_STAMP",   "NULL"};
enum AtomIndex {
    A_CLIPBOARD,
    A_TARGETS,
    A_TIMESTAMP,
    A_MULTIPLE,
    A_INCR,
    A_ATOM,
    A_ATOM_PAIR,
    A_INTEGER,
    A_BMP,
    A_PNG,
    A_JPEG,
    A_TIFF,
    A_GIF,
    A_SAVE_TARGETS,
    A_MANAGER,
    A_PROPERTY,
    A_STAMP,
    A_NULL,
    ATOM_COUNT
};

struct Link {
    xcb_connection_t *connection = nullptr;
    xcb_window_t window = 0;
    xcb_window_t root = 0;
    xcb_atom_t atoms[ATOM_COUNT] = {};
    size_t maxRequestBytes = 0;
    std::string display;
};

bool Connect(Link &link) {
    const char *name = std::getenv("DISPLAY");
    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    int descriptor = xcb_get_file_descriptor(c);
    fcntl(descriptor, F_SETFD, fcntl(descriptor, F_GETFD) | FD_CLOEXEC);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.data) {
        xcb_disconnect(c);
        return false;
    }
    link.connection = c;
    link.root = screens.data->root;
    link.display = name ? name : "";
    link.maxRequestBytes = size_t(xcb_get_maximum_request_length(c)) * 4;
    xcb_intern_atom_cookie_t cookies[ATOM_COUNT];
    for (int i = 0; i < ATOM_COUNT; ++i)
        cookies[i] = xcb_intern_atom(c, 0, uint16_t(std::strlen(ATOM_NAMES[i])), ATOM_NAMES[i]);
    for (int i = 0; i < ATOM_COUNT; ++i) {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(c, cookies[i], nullptr);
        link.atoms[i] = reply ? reply->atom : 0;
        std::free(reply);
    }
    link.window = xcb_generate_id(c);
    uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, link.window, link.root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
    return !xcb_connection_has_error(c);
}

void Disconnect(Link &link) {
    if (link.connection) xcb_disconnect(link.connection);
    link = Link{};
}

// Whether a link still speaks to the display $DISPLAY names now.
bool Current(const Link &link) {
    const char *name = std::getenv("DISPLAY");
    return link.connection && !xcb_connection_has_error(link.connection) && link.display == (name ? name : "");
}

// Waits for the connection to have something to read; false on timeout or failure.
bool WaitReadable(xcb_connection_t *c, int timeoutMs) {
    pollfd entry{xcb_get_file_descriptor(c), POLLIN, 0};
    return poll(&entry, 1, timeoutMs) > 0 && !xcb_connection_has_error(c);
}

// A server time, from a property change of our own window.
xcb_timestamp_t ServerTime(Link &link, std::vector<xcb_generic_event_t *> *others) {
    xcb_change_property(link.connection, XCB_PROP_MODE_APPEND, link.window, link.atoms[A_STAMP], XCB_ATOM_STRING, 8, 0,
                        "");
    xcb_flush(link.connection);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(STEP_TIMEOUT_MS);
    for (;;) {
        while (xcb_generic_event_t *event = xcb_poll_for_event(link.connection)) {
            if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
                auto *e = reinterpret_cast<xcb_property_notify_event_t *>(event);
                if (e->window == link.window && e->atom == link.atoms[A_STAMP]) {
                    xcb_timestamp_t time = e->time;
                    std::free(event);
                    return time;
                }
            }
            others->push_back(event);
        }
        int left = int(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0 || !WaitReadable(link.connection, left)) return XCB_CURRENT_TIME;
    }
}

// ---- serving ---------------------------------------------------------------------

struct Transfer {
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t type;
    Bytes data;
    size_t offset;
    bool finished;  // the closing empty piece was sent
    std::chrono::steady_clock::time_point lastStep;
};

struct Server {
    // Guarded by mutex: what the callers ask and what the thread answers.
    std::mutex mutex;
    std::condition_variable changed;
    bool offerPending = false, withdrawPending = false, stopPending = false, handoverPending = false;
    Bytes pendingBmp;
    ClipboardPngMaker pendingPngMaker = nullptr;
    uint64_t asked = 0, done = 0;  // offers and withdrawals asked and carried out
    bool handoverDone = false;

    std::atomic<int> state{CLIPBOARD_NOT_OURS};
    std::atomic<uint32_t> window{0};
    std::atomic<uint32_t> servedWhole{0}, servedIncremental{0};

    // The thread's own.
    Link link;
    int wake[2] = {-1, -1};
    std::thread thread;
    bool running = false;
    Bytes bmp, png;
    ClipboardPngMaker pngMaker = nullptr;
    bool pngTried = false;
    xcb_timestamp_t ownedSince = 0;
    std::list<Transfer> transfers;
    bool handingOver = false;
};

Server &TheServer() {
    // Kept to the end of the process: the exit handler still needs it.
    static Server &server = *new Server;
    return server;
}

void Notify(Server &s, xcb_selection_request_event_t *r, xcb_atom_t property) {
    xcb_selection_notify_event_t n{};
    n.response_type = XCB_SELECTION_NOTIFY;
    n.time = r->time;
    n.requestor = r->requestor;
    n.selection = r->selection;
    n.target = r->target;
    n.property = property;
    xcb_send_event(s.link.connection, 0, r->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&n));
}

// The image as PNG, made at the first request for it.
const Bytes &Png(Server &s) {
    if (!s.pngTried && s.pngMaker && s.bmp) {
        s.pngTried = true;
        std::vector<uint8_t> png;
        if (s.pngMaker(s.bmp->data() + 14, s.bmp->size() - 14, &png))
            s.png = std::make_shared<const std::vector<uint8_t>>(std::move(png));
    }
    return s.png;
}

std::vector<xcb_atom_t> Targets(Server &s) {
    const xcb_atom_t *a = s.link.atoms;
    std::vector<xcb_atom_t> targets = {a[A_TARGETS], a[A_TIMESTAMP], a[A_MULTIPLE], a[A_SAVE_TARGETS], a[A_BMP]};
    if (s.pngMaker) targets.push_back(a[A_PNG]);
    return targets;
}

// Puts one target's data on the requestor's property; false when we have none.
bool Serve(Server &s, xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property) {
    xcb_connection_t *c = s.link.connection;
    const xcb_atom_t *a = s.link.atoms;
    if (target == a[A_TARGETS]) {
        std::vector<xcb_atom_t> targets = Targets(s);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32, uint32_t(targets.size()),
                            targets.data());
        return true;
    }
    if (target == a[A_TIMESTAMP]) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32, 1, &s.ownedSince);
        return true;
    }
    if (target == a[A_SAVE_TARGETS]) {
        // Only a clipboard manager asks for it, of the owner; nothing to give.
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, a[A_NULL], 32, 0, nullptr);
        return true;
    }
    Bytes data;
    if (target == a[A_BMP]) data = s.bmp;
    if (target == a[A_PNG] && s.pngMaker) data = Png(s);
    if (!data) return false;
    size_t limit = s.link.maxRequestBytes > 4096 ? s.link.maxRequestBytes - 1024 : 0;
    if (data->size() <= limit) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, target, 8, uint32_t(data->size()),
                            data->data());
        s.servedWhole.fetch_add(1);
        return true;
    }
    // Too large for one request: pieces, each when the requestor has taken
    // the last (it deletes the property).
    uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, requestor, XCB_CW_EVENT_MASK, &events);
    uint32_t total = data->size() > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(data->size());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, a[A_INCR], 32, 1, &total);
    for (auto it = s.transfers.begin(); it != s.transfers.end(); ++it)
        if (it->requestor == requestor && it->property == property) {
            s.transfers.erase(it);
            break;
        }
    s.transfers.push_back(Transfer{requestor, property, target, data, 0, false, std::chrono::steady_clock::now()});
    s.servedIncremental.fetch_add(1);
    return true;
}

void AnswerRequest(Server &s, xcb_selection_request_event_t *r) {
    xcb_connection_t *c = s.link.connection;
    const xcb_atom_t *a = s.link.atoms;
    bool ours = r->selection == a[A_CLIPBOARD] && r->owner == s.link.window && s.bmp &&
                (r->time == XCB_CURRENT_TIME || r->time >= s.ownedSince);
    // An old requestor names no property: the target is the property.
    xcb_atom_t property = r->property == XCB_NONE ? r->target : r->property;
    if (!ours) return Notify(s, r, XCB_NONE);
    if (r->target == a[A_MULTIPLE]) {
        if (r->property == XCB_NONE) return Notify(s, r, XCB_NONE);
        xcb_get_property_reply_t *pairs = xcb_get_property_reply(
            c, xcb_get_property(c, 0, r->requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0x10000), nullptr);
        if (!pairs || pairs->format != 32) {
            std::free(pairs);
            return Notify(s, r, XCB_NONE);
        }
        auto *list = static_cast<xcb_atom_t *>(xcb_get_property_value(pairs));
        int count = xcb_get_property_value_length(pairs) / 8;
        std::vector<xcb_atom_t> answer(list, list + 2 * count);
        for (int i = 0; i < count; ++i)
            if (answer[2 * i + 1] == XCB_NONE || !Serve(s, r->requestor, answer[2 * i], answer[2 * i + 1]))
                answer[2 * i + 1] = XCB_NONE;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, r->requestor, property, a[A_ATOM_PAIR], 32,
                            uint32_t(answer.size()), answer.data());
        std::free(pairs);
        return Notify(s, r, property);
    }
    Notify(s, r, Serve(s, r->requestor, r->target, property) ? property : XCB_NONE);
}

// The requestor took a piece (deleted the property): the next one, or the end.
void NextPiece(Server &s, xcb_property_notify_event_t *e) {
    if (e->state != XCB_PROPERTY_DELETE) return;
    for (auto it = s.transfers.begin(); it != s.transfers.end(); ++it) {
        if (it->requestor != e->window || it->property != e->atom) continue;
        if (it->finished) {
            s.transfers.erase(it);
            return;
        }
        size_t left = it->data->size() - it->offset;
        size_t limit = s.link.maxRequestBytes > 4096 ? s.link.maxRequestBytes - 1024 : 2048;
        size_t piece = std::min(left, std::min(limit, INCR_CHUNK));
        xcb_change_property(s.link.connection, XCB_PROP_MODE_REPLACE, it->requestor, it->property, it->type, 8,
                            uint32_t(piece), it->data->data() + it->offset);
        it->offset += piece;
        it->finished = piece == 0;
        it->lastStep = std::chrono::steady_clock::now();
        if (it->finished) {
            uint32_t none = XCB_EVENT_MASK_NO_EVENT;
            xcb_change_window_attributes(s.link.connection, it->requestor, XCB_CW_EVENT_MASK, &none);
            s.transfers.erase(it);
        }
        return;
    }
}

void HandleServerEvent(Server &s, xcb_generic_event_t *event) {
    switch (event->response_type & 0x7F) {
    case XCB_SELECTION_REQUEST: AnswerRequest(s, reinterpret_cast<xcb_selection_request_event_t *>(event)); break;
    case XCB_SELECTION_CLEAR: {
        auto *e = reinterpret_cast<xcb_selection_clear_event_t *>(event);
        if (e->selection == s.link.atoms[A_CLIPBOARD] && s.bmp) {
            // Another program has the clipboard now: our image is gone.
            s.bmp.reset(), s.png.reset();
            s.pngMaker = nullptr;
            s.state = CLIPBOARD_LOST;
        }
        break;
    }
    case XCB_PROPERTY_NOTIFY: NextPiece(s, reinterpret_cast<xcb_property_notify_event_t *>(event)); break;
    case XCB_SELECTION_NOTIFY: {
        auto *e = reinterpret_cast<xcb_selection_notify_event_t *>(event);
        if (s.handingOver && e->selection == s.link.atoms[A_MANAGER] && e->target == s.link.atoms[A_SAVE_TARGETS])
            s.handingOver = false;
        break;
    }
    default: break;
    }
}

void TakeSelection(Server &s, Bytes bmp, ClipboardPngMaker pngMaker) {
    std::vector<xcb_generic_event_t *> others;
    xcb_timestamp_t time = ServerTime(s.link, &others);
    s.bmp = std::move(bmp);
    s.png.reset();
    s.pngMaker = pngMaker;
    s.pngTried = false;
    s.ownedSince = time;
    xcb_connection_t *c = s.link.connection;
    xcb_set_selection_owner(c, s.link.window, s.link.atoms[A_CLIPBOARD], time);
    xcb_get_selection_owner_reply_t *owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, s.link.atoms[A_CLIPBOARD]), nullptr);
    bool owned = owner && owner->owner == s.link.window;
    std::free(owner);
    if (!owned) s.bmp.reset(), s.pngMaker = nullptr;
    // Refused (someone took it at a later time): lost; no server: nothing.
    s.state = owned ? CLIPBOARD_OURS : xcb_connection_has_error(c) ? CLIPBOARD_NOT_OURS : CLIPBOARD_LOST;
    for (xcb_generic_event_t *event : others) {
        HandleServerEvent(s, event);
        std::free(event);
    }
}

void GiveUpSelection(Server &s) {
    if (s.bmp) xcb_set_selection_owner(s.link.connection, XCB_NONE, s.link.atoms[A_CLIPBOARD], s.ownedSince);
    s.bmp.reset(), s.png.reset();
    s.pngMaker = nullptr;
    s.state = CLIPBOARD_NOT_OURS;
}

// Asks the clipboard manager, when one runs, to take the image.
void StartHandover(Server &s) {
    xcb_connection_t *c = s.link.connection;
    xcb_get_selection_owner_reply_t *manager =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, s.link.atoms[A_MANAGER]), nullptr);
    bool present = manager && manager->owner != XCB_NONE;
    std::free(manager);
    if (!present || !s.bmp) return;
    xcb_convert_selection(c, s.link.window, s.link.atoms[A_MANAGER], s.link.atoms[A_SAVE_TARGETS],
                          s.link.atoms[A_PROPERTY], XCB_CURRENT_TIME);
    s.handingOver = true;
}

void Run(Server &s) {
    xcb_connection_t *c = s.link.connection;
    bool handoverStarted = false;
    std::chrono::steady_clock::time_point handoverDeadline;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(s.mutex);
            if (s.stopPending) break;
            if (s.handoverPending && !handoverStarted) {
                handoverStarted = true;
                handoverDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(HANDOVER_TIMEOUT_MS);
                hold.unlock();
                StartHandover(s);
                xcb_flush(c);
                hold.lock();
            }
            if (handoverStarted && (!s.handingOver || std::chrono::steady_clock::now() > handoverDeadline)) {
                s.handoverDone = true;
                s.changed.notify_all();
                break;
            }
            if (s.offerPending || s.withdrawPending) {
                bool offer = s.offerPending;
                Bytes bmp = std::move(s.pendingBmp);
                ClipboardPngMaker maker = s.pendingPngMaker;
                s.offerPending = s.withdrawPending = false;
                uint64_t asked = s.asked;
                hold.unlock();
                if (offer)
                    TakeSelection(s, std::move(bmp), maker);
                else
                    GiveUpSelection(s);
                xcb_flush(c);
                hold.lock();
                s.done = asked;
                s.changed.notify_all();
            }
        }
        while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
            HandleServerEvent(s, event);
            std::free(event);
        }
        // A requestor that stopped taking pieces is forgotten.
        auto now = std::chrono::steady_clock::now();
        s.transfers.remove_if(
            [&](const Transfer &t) { return now - t.lastStep > std::chrono::milliseconds(10 * STEP_TIMEOUT_MS); });
        xcb_flush(c);
        if (xcb_connection_has_error(c)) break;
        pollfd entries[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {s.wake[0], POLLIN, 0}};
        poll(entries, 2, s.transfers.empty() && !handoverStarted ? 1000 : 50);
        if (entries[1].revents & POLLIN) {
            char drain[64];
            while (read(s.wake[0], drain, sizeof drain) > 0) {}
        }
    }
    s.state = CLIPBOARD_NOT_OURS;
    std::lock_guard<std::mutex> hold(s.mutex);
    s.handoverDone = true;
    s.done = s.asked;
    s.changed.notify_all();
}

void Wake(Server &s) {
    char one = 1;
    if (s.wake[1] >= 0 && write(s.wake[1], &one, 1) < 0) {
        // A full pipe already wakes the thread.
    }
}

void StopServer(Server &s) {
    if (!s.running) return;
    {
        std::lock_guard<std::mutex> hold(s.mutex);
        s.stopPending = true;
    }
    Wake(s);
    s.thread.join();
    s.running = false;
    s.stopPending = s.offerPending = s.withdrawPending = s.handoverPending = false;
    s.pendingBmp.reset();
    s.bmp.reset(), s.png.reset();
    s.transfers.clear();
    s.window = 0;
    Disconnect(s.link);
    close(s.wake[0]), close(s.wake[1]);
    s.wake[0] = s.wake[1] = -1;
    s.state = CLIPBOARD_NOT_OURS;
}

void AtExit() {
    Server &s = TheServer();
    if (!s.running) return;
    if (s.state == CLIPBOARD_OURS) {
        std::unique_lock<std::mutex> hold(s.mutex);
        s.handoverPending = true;
        s.handoverDone = false;
        hold.unlock();
        Wake(s);
        hold.lock();
        s.changed.wait_for(hold, std::chrono::milliseconds(HANDOVER_TIMEOUT_MS + 1000), [&] { return s.handoverDone; });
    }
    StopServer(s);
}

bool Answers(const Link &link);

// The serving thread on a connection to the display $DISPLAY names now.
bool StartServer(Server &s) {
    if (s.running && Answers(s.link)) return true;
    StopServer(s);
    if (!Connect(s.link)) {
        Disconnect(s.link);
        return false;
    }
    if (pipe2(s.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        Disconnect(s.link);
        return false;
    }
    s.window = s.link.window;
    s.running = true;
    s.thread = std::thread(Run, std::ref(s));
    static bool registered = false;
    if (!registered) registered = std::atexit(AtExit) == 0;
    return true;
}

// Waits until the thread has carried out what was asked.
bool AskServer(Server &s, bool offer, Bytes bmp, ClipboardPngMaker maker) {
    std::unique_lock<std::mutex> hold(s.mutex);
    s.offerPending = offer;
    s.withdrawPending = !offer;
    s.pendingBmp = std::move(bmp);
    s.pendingPngMaker = maker;
    uint64_t mine = ++s.asked;
    hold.unlock();
    Wake(s);
    hold.lock();
    s.changed.wait_for(hold, std::chrono::milliseconds(2 * STEP_TIMEOUT_MS), [&] { return s.done >= mine; });
    return s.done >= mine;
}

// ---- fetching ------------------------------------------------------------------

Link fetchLink;
uint32_t receivedWhole = 0, receivedIncremental = 0;

// Whether the server still answers (a server gone is noticed only when the
// connection is used).
bool Answers(const Link &link) {
    if (!Current(link)) return false;
    std::free(xcb_get_input_focus_reply(link.connection, xcb_get_input_focus(link.connection), nullptr));
    return !xcb_connection_has_error(link.connection);
}

bool FetchLink() {
    if (Answers(fetchLink)) return true;
    Disconnect(fetchLink);
    if (Connect(fetchLink)) return true;
    Disconnect(fetchLink);
    return false;
}

// The next event of `type` for our window (others are dropped: nothing else
// is asked on this connection); null on timeout.
xcb_generic_event_t *WaitFor(uint8_t type, xcb_atom_t atom) {
    xcb_connection_t *c = fetchLink.connection;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(STEP_TIMEOUT_MS);
    for (;;) {
        while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
            uint8_t got = event->response_type & 0x7F;
            if (got == type && type == XCB_SELECTION_NOTIFY) return event;
            if (got == type && type == XCB_PROPERTY_NOTIFY) {
                auto *e = reinterpret_cast<xcb_property_notify_event_t *>(event);
                if (e->window == fetchLink.window && e->atom == atom && e->state == XCB_PROPERTY_NEW_VALUE)
                    return event;
            }
            std::free(event);
        }
        int left = int(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0 || !WaitReadable(c, left)) return nullptr;
    }
}

// The whole of a property of our window, deleting it; false when it cannot be read.
bool TakeProperty(xcb_atom_t property, xcb_atom_t *type, uint8_t *format, std::vector<uint8_t> *out) {
    xcb_connection_t *c = fetchLink.connection;
    out->clear();
    uint32_t offset = 0;  // in 32-bit units
    for (;;) {
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            c, xcb_get_property(c, 0, fetchLink.window, property, XCB_GET_PROPERTY_TYPE_ANY, offset, 1u << 22),
            nullptr);
        if (!reply) return false;
        *type = reply->type;
        *format = reply->format;
        size_t length = size_t(xcb_get_property_value_length(reply));  // in bytes
        const uint8_t *value = static_cast<const uint8_t *>(xcb_get_property_value(reply));
        out->insert(out->end(), value, value + length);
        uint32_t after = reply->bytes_after;
        std::free(reply);
        if (after == 0 || length == 0 || length % 4 != 0) break;
        offset += uint32_t(length / 4);
    }
    xcb_delete_property(c, fetchLink.window, property);
    xcb_flush(c);
    return true;
}

// Asks the owner for target; the bytes it gives, with the type it says.
bool Convert(xcb_atom_t target, std::vector<uint8_t> *out, xcb_atom_t *type, std::string *reason) {
    xcb_connection_t *c = fetchLink.connection;
    xcb_atom_t property = fetchLink.atoms[A_PROPERTY];
    xcb_delete_property(c, fetchLink.window, property);
    xcb_convert_selection(c, fetchLink.window, fetchLink.atoms[A_CLIPBOARD], target, property, XCB_CURRENT_TIME);
    xcb_flush(c);
    xcb_generic_event_t *event = WaitFor(XCB_SELECTION_NOTIFY, 0);
    if (!event) return *reason = "the program holding the desktop clipboard did not answer", false;
    auto *n = reinterpret_cast<xcb_selection_notify_event_t *>(event);
    bool given = n->property != XCB_NONE;
    std::free(event);
    if (!given) return *reason = "the program holding the desktop clipboard refused to give it", false;
    uint8_t format = 0;
    if (!TakeProperty(property, type, &format, out))
        return *reason = "what the program holding the desktop clipboard gave cannot be read", false;
    if (*type != fetchLink.atoms[A_INCR]) {
        ++receivedWhole;
        return true;
    }
    // Pieces until an empty one; the size it announced is only a hint.
    std::vector<uint8_t> whole, piece;
    for (;;) {
        event = WaitFor(XCB_PROPERTY_NOTIFY, property);
        if (!event)
            return *reason = "the program holding the desktop clipboard stopped sending it part of the way", false;
        std::free(event);
        if (!TakeProperty(property, type, &format, &piece))
            return *reason = "a piece of the desktop clipboard's image cannot be read", false;
        if (piece.empty()) break;
        whole.insert(whole.end(), piece.begin(), piece.end());
    }
    out->swap(whole);
    ++receivedIncremental;
    return true;
}

}  // namespace

int ClipboardOffer(std::vector<uint8_t> *bmp, ClipboardPngMaker pngMaker) {
    Server &s = TheServer();
    if (!StartServer(s)) return CLIPBOARD_NOT_OURS;
    auto shared = std::make_shared<const std::vector<uint8_t>>(std::move(*bmp));
    if (!AskServer(s, true, std::move(shared), pngMaker)) return CLIPBOARD_NOT_OURS;
    return s.state;
}

void ClipboardWithdraw() {
    Server &s = TheServer();
    if (s.running && s.state == CLIPBOARD_OURS) AskServer(s, false, nullptr, nullptr);
}

int ClipboardState() {
    Server &s = TheServer();
    // The serving thread hears of another owner when it reads the news; the
    // caller asks the server itself, so that what it sees is the truth now.
    if (s.state == CLIPBOARD_OURS && FetchLink()) {
        xcb_connection_t *c = fetchLink.connection;
        xcb_get_selection_owner_reply_t *owner =
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, fetchLink.atoms[A_CLIPBOARD]), nullptr);
        if (owner && owner->owner != s.window) {
            int expected = CLIPBOARD_OURS;
            s.state.compare_exchange_strong(expected, CLIPBOARD_LOST);
        }
        std::free(owner);
    }
    return s.state;
}

bool ClipboardWaitTaken(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (ClipboardState() == CLIPBOARD_OURS) {
        if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool ClipboardForeignTargets(std::vector<std::string> *targets, std::string *reason) {
    targets->clear();
    if (!FetchLink()) return *reason = "the X display cannot be reached", false;
    xcb_connection_t *c = fetchLink.connection;
    xcb_get_selection_owner_reply_t *owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, fetchLink.atoms[A_CLIPBOARD]), nullptr);
    xcb_window_t who = owner ? owner->owner : XCB_NONE;
    std::free(owner);
    if (who == XCB_NONE) return *reason = "the desktop clipboard is empty", false;
    if (who == TheServer().window) return *reason = "the desktop clipboard holds our own image", false;
    std::vector<uint8_t> bytes;
    xcb_atom_t type = 0;
    if (!Convert(fetchLink.atoms[A_TARGETS], &bytes, &type, reason)) return false;
    if (type != fetchLink.atoms[A_ATOM] && type != XCB_ATOM_ATOM)
        return *reason = "the desktop clipboard's list of formats is not a list", false;
    size_t count = bytes.size() / 4;
    std::vector<xcb_get_atom_name_cookie_t> cookies;
    for (size_t i = 0; i < count; ++i) {
        xcb_atom_t atom;
        std::memcpy(&atom, bytes.data() + 4 * i, 4);
        cookies.push_back(xcb_get_atom_name(c, atom));
    }
    for (auto cookie : cookies) {
        xcb_get_atom_name_reply_t *name = xcb_get_atom_name_reply(c, cookie, nullptr);
        if (name) targets->emplace_back(xcb_get_atom_name_name(name), size_t(xcb_get_atom_name_name_length(name)));
        std::free(name);
    }
    return true;
}

bool ClipboardFetch(const char *target, std::vector<uint8_t> *bytes, std::string *type, std::string *reason) {
    if (!FetchLink()) return *reason = "the X display cannot be reached", false;
    xcb_connection_t *c = fetchLink.connection;
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(target)), target), nullptr);
    if (!atom) return *reason = "the X display cannot be reached", false;
    xcb_atom_t wanted = atom->atom;
    std::free(atom);
    xcb_atom_t given = 0;
    if (!Convert(wanted, bytes, &given, reason)) return false;
    xcb_get_atom_name_reply_t *name = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, given), nullptr);
    type->assign(name ? std::string(xcb_get_atom_name_name(name), size_t(xcb_get_atom_name_name_length(name))) : "");
    std::free(name);
    return true;
}

void ClipboardCounts(uint32_t counts[4]) {
    Server &s = TheServer();
    counts[0] = s.servedWhole, counts[1] = s.servedIncremental;
    counts[2] = receivedWhole, counts[3] = receivedIncremental;
}

}  // namespace xmodule
}  // namespace q9win
