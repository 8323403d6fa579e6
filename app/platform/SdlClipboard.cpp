#include "app/platform/SdlClipboard.h"

#include "lumo/text/Clipboard.h"

#include <SDL2/SDL_clipboard.h>
#include <SDL2/SDL_stdinc.h>

namespace ovrin {

void installSdlClipboard() {
    lumo::setClipboardHandlers(
        [] {
            char* text = SDL_GetClipboardText();
            std::string out = text ? text : "";
            SDL_free(text);
            return out;
        },
        [](const std::string& text) { SDL_SetClipboardText(text.c_str()); });
}

} // namespace ovrin
