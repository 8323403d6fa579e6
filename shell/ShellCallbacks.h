#pragma once

#include <functional>
#include <string>

namespace ovrin {

// What the application lends the shell for the dialogs only it can answer: the quit question, the layout reset
// and the About box. The shell shows each while its "...Open" function returns true, and its buttons call the
// matching function, which ends that condition. A dialog whose functions are not all set is never shown.
struct ShellCallbacks {
    std::function<bool()> quitConfirmOpen;
    std::function<int()> openTabCount;
    // Unset until there is a transfer queue: nothing is then in progress.
    std::function<int()> transfersInProgress;
    std::function<void()> quit;
    std::function<void()> cancelQuit;
    std::function<bool()> resetLayoutOpen;
    std::function<void()> confirmResetLayout;
    std::function<void()> cancelResetLayout;
    std::function<bool()> aboutOpen;
    std::function<void()> closeAbout;
    std::string versionText;
};

// "You have N open tab(s)[ and M transfer(s) in progress]. Quit anyway?"
std::string quitQuestionText(int openTabs, int transfers);

// A dialog's text as one log line that reads as the dialog does: its lines trimmed and joined, a list's lines with
// commas ("...to 2 other sessions: web, db"), blank lines dropped. The log would otherwise show the line breaks as
// escapes ("\n\n").
std::string questionLogText(const std::string& text);

} // namespace ovrin
