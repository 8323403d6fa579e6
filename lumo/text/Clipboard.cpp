#include "lumo/text/Clipboard.h"

namespace lumo {

namespace {
struct ClipboardHooks {
    std::function<std::string()> getter;
    std::function<void(const std::string&)> setter;
    std::string fallback;
};

ClipboardHooks& hooks() {
    static ClipboardHooks h;
    return h;
}
} // namespace

void setClipboardHandlers(std::function<std::string()> getter, std::function<void(const std::string&)> setter) {
    hooks().getter = std::move(getter);
    hooks().setter = std::move(setter);
}

std::string clipboardGetText() { return hooks().getter ? hooks().getter() : hooks().fallback; }

void clipboardSetText(const std::string& text) {
    if (hooks().setter) hooks().setter(text);
    else hooks().fallback = text;
}

} // namespace lumo
