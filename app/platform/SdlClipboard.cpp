#include "app/platform/SdlClipboard.h"

#include "app/platform/X11Clipboard.h"
#include "lumo/text/Clipboard.h"

#include <SDL2/SDL_clipboard.h>
#include <SDL2/SDL_events.h>
#include <SDL2/SDL_stdinc.h>
#include <SDL2/SDL_video.h>

#include <cstring>

namespace ovrin {

namespace {

// How long an owner may pause in the middle of a transfer before the paste is given up.
constexpr int kClipboardIdleMs = 3000;

lumo::ClipboardRead readClipboard() {
    // SDL's X11 reader returns nothing for a text sent in increments (any large one); ours takes them. SDL's
    // events are pumped meanwhile, so a text this program copied itself is still served by SDL.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && std::strcmp(driver, "x11") == 0) return readX11Clipboard([] { SDL_PumpEvents(); }, kClipboardIdleMs);
    char* text = SDL_GetClipboardText();
    lumo::ClipboardRead out;
    out.text = text ? text : "";
    SDL_free(text);
    return out;
}

} // namespace

void installSdlClipboard() {
    lumo::setClipboardHandlers([] { return readClipboard().text; },
                               [](const std::string& text) { SDL_SetClipboardText(text.c_str()); });
    lumo::setClipboardReader(readClipboard);
}

} // namespace ovrin
