#pragma once

#include <functional>
#include <string>

namespace lumo {

// The toolkit's process-wide clipboard hooks; the application installs them once at start-up. Without them,
// copy and paste still work inside the process through a fallback string. UI thread only.
void setClipboardHandlers(std::function<std::string()> getter, std::function<void(const std::string&)> setter);
std::string clipboardGetText();
void clipboardSetText(const std::string& text);

} // namespace lumo
