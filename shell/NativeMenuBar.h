#pragma once

#include "shell/NativeMenu.h"

#include <memory>
#include <string>

namespace ovrin {

class AppShell;

// The window's menu bar, drawn by the toolkit as a one-row strip at the top of the shell's scene from a NativeMenu
// model. Each menu is built from the model as it opens and owns the actions of its rows, which go with it when it
// closes; a chosen entry runs on the UI thread before the next frame, guarded like any other user action.
class NativeMenuBar final {
public:
    NativeMenuBar();
    NativeMenuBar(NativeMenuBar&&) noexcept;
    NativeMenuBar& operator=(NativeMenuBar&&) noexcept;
    NativeMenuBar(const NativeMenuBar&) = delete;
    NativeMenuBar& operator=(const NativeMenuBar&) = delete;
    // Uninstalls first: the shell it was installed on must still exist.
    ~NativeMenuBar();

    // Puts the strip on the window's scene. False, changing nothing, without a window or when already installed.
    // The application name is not shown in the strip.
    bool install(AppShell* window, const std::string& appName, NativeMenu menu);
    // Takes the strip off the window and closes an open menu; nothing when not installed.
    void uninstall();
    bool installed() const { return installed_; }
    // Opens the first menu at the next frame with its first entry focused, for the arrow keys and Enter (F10).
    void openFromKeyboard();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    bool installed_ = false;
};

// A bar with nothing installed yet.
NativeMenuBar makeNativeMenuBar();

} // namespace ovrin
