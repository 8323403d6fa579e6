#pragma once

#include <functional>
#include <string>

namespace lumo {

// A clipboard read that can fail: `ok` with an empty text means the clipboard holds no text; not `ok` means it
// could not be read, and `error` says why.
struct ClipboardRead {
    bool ok = true;
    std::string text;
    std::string error;
};

// The toolkit's process-wide clipboard hooks; the application installs them once at start-up. Without them,
// copy and paste still work inside the process through a fallback string. UI thread only.
// Installing handlers removes a reader installed before.
void setClipboardHandlers(std::function<std::string()> getter, std::function<void(const std::string&)> setter);
// A getter that can say why it read nothing; when installed it serves every read, clipboardGetText included.
void setClipboardReader(std::function<ClipboardRead()> reader);
std::string clipboardGetText();
ClipboardRead clipboardRead();
void clipboardSetText(const std::string& text);

} // namespace lumo
