#include "app/platform/X11Clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

namespace ovrin {

namespace {

using Clock = std::chrono::steady_clock;

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

lumo::ClipboardRead failed(std::string why) { return {false, {}, std::move(why)}; }

struct Transfer {
    Display* d;
    Window w;
    Atom property;
    const std::function<void()>& pump;
    std::chrono::milliseconds idle;
    Clock::time_point deadline;

    void progressed() { deadline = Clock::now() + idle; }

    // The next event for the window, or false once the owner has been silent too long.
    bool next(XEvent& e) {
        while (!XPending(d)) {
            if (Clock::now() >= deadline) return false;
            if (pump) pump();
            pollfd fd{ConnectionNumber(d), POLLIN, 0};
            poll(&fd, 1, 10);
        }
        XNextEvent(d, &e);
        return true;
    }

    // The whole property, read in pieces, then deleted (which asks an incremental owner for the next piece).
    bool take(Atom& type, std::string& data) {
        data.clear();
        long offset = 0;
        for (;;) {
            Atom actual = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* bytes = nullptr;
            if (XGetWindowProperty(d, w, property, offset, 1L << 20, False, AnyPropertyType, &actual, &format, &items,
                                   &after, &bytes) != Success)
                return false;
            type = actual;
            // Items of format 32 arrive as longs, whatever their size on the wire.
            const size_t unit = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
            if (bytes) {
                data.append(reinterpret_cast<const char*>(bytes), items * unit);
                XFree(bytes);
            }
            if (after == 0 || items == 0) break;
            offset += static_cast<long>(items * static_cast<unsigned long>(format / 8) / 4);
        }
        XDeleteProperty(d, w, property);
        XFlush(d);
        return true;
    }

    // Asks the owner for the selection as `target`; false with `refused` when the owner has no such form.
    bool request(Atom selection, Atom target, bool& refused) {
        refused = false;
        XConvertSelection(d, selection, target, property, w, CurrentTime);
        XFlush(d);
        XEvent e;
        while (next(e)) {
            if (e.type != SelectionNotify || e.xselection.requestor != w) continue;
            refused = e.xselection.property == None;
            return true;
        }
        return false;
    }

    // After an INCR answer: pieces until the empty one that ends the transfer.
    bool incremental(std::string& text) {
        text.clear();
        XEvent e;
        while (next(e)) {
            if (e.type != PropertyNotify || e.xproperty.atom != property || e.xproperty.state != PropertyNewValue)
                continue;
            Atom type = None;
            std::string piece;
            if (!take(type, piece)) return false;
            if (piece.empty()) return true;
            text += piece;
            progressed();
        }
        return false;
    }
};

std::string latin1ToUtf8(const std::string& in) {
    std::string out;
    out.reserve(in.size());
    for (unsigned char c : in) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

} // namespace

lumo::ClipboardRead readX11Clipboard(const std::function<void()>& pump, int idleTimeoutMs) {
    // A busy server can refuse a new connection for a moment (its queue of pending connections is full): try again
    // for a little while before the paste is given up.
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    const auto openUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::min(idleTimeoutMs, 1000));
    while (!display && std::chrono::steady_clock::now() < openUntil) {
        ::poll(nullptr, 0, 20);
        display.reset(XOpenDisplay(nullptr));
    }
    if (!display) return failed("the X display could not be opened");
    Display* d = display.get();
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    if (XGetSelectionOwner(d, clipboard) == None) return {};
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, w, PropertyChangeMask);
    const auto idle = std::chrono::milliseconds(idleTimeoutMs);
    Transfer t{d, w, XInternAtom(d, "OVRIN_CLIPBOARD", False), pump, idle, Clock::now() + idle};
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    const Atom incr = XInternAtom(d, "INCR", False);
    lumo::ClipboardRead out;
    bool latin1 = false, refused = false;
    if (!t.request(clipboard, utf8, refused)) return failed("the program holding the clipboard did not answer");
    if (refused) {
        latin1 = true;
        if (!t.request(clipboard, XA_STRING, refused))
            return failed("the program holding the clipboard did not answer");
        if (refused) return failed("the clipboard holds no text");
    }
    Atom type = None;
    if (!t.take(type, out.text)) return failed("the clipboard's text could not be read");
    if (type == incr && !t.incremental(out.text))
        return failed("the program holding the clipboard stopped sending before the end of the text");
    XDestroyWindow(d, w);
    if (latin1) out.text = latin1ToUtf8(out.text);
    return out;
}

} // namespace ovrin
