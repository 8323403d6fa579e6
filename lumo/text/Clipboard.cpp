/*
 * Routes reads and writes through one shared set of hooks. A read tries the reader, then the
 * getter, then the fallback string; a write goes to the setter or else the fallback.
 */
#include "lumo/text/Clipboard.h"

namespace lumo {

namespace {
struct ClipboardHooks {
    std::function<std::string()> getter;
    std::function<ClipboardRead()> reader;
    std::function<void(const std::string&)> setter;
    std::string fallback;
};

ClipboardHooks& hooks() {
    // Built on first use, so it is ready even for calls made during static initialisation.
    static ClipboardHooks h;
    return h;
}
} // namespace

void setClipboardHandlers(std::function<std::string()> getter, std::function<void(const std::string&)> setter) {
    hooks().getter = std::move(getter);
    hooks().setter = std::move(setter);
    hooks().reader = nullptr;
}

void setClipboardReader(std::function<ClipboardRead()> reader) { hooks().reader = std::move(reader); }

ClipboardRead clipboardRead() {
    if (hooks().reader) return hooks().reader();
    return {true, hooks().getter ? hooks().getter() : hooks().fallback, {}};
}

std::string clipboardGetText() { return clipboardRead().text; }

void clipboardSetText(const std::string& text) {
    if (hooks().setter) hooks().setter(text);
    else hooks().fallback = text;
}

} // namespace lumo
