#pragma once

#include "lumo/LumoHost.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace lumo {
class Widget;
}

namespace ovrin {

class CrashReporter;

// The report as the report page shows it: every character of it, with a line break after each "\n" escape inside
// its strings.
std::string reportForReading(const std::string& reportText);

// The modal that asks what happens to a pending crash report or support bundle, then follows its upload. It keeps no
// report of its own: every page is built from the reporter's state, report text and last error.
//
// Escape (or a click outside) closes it on every page. On a pending question that puts the report off: a support
// bundle is dropped, a crash file stays for the next start. The report page wraps its lines to the modal's width
// and starts a new line after every line break the report's strings hold, so the log tail reads a line at a time.
class CrashReportView final : public lumo::LumoHost {
public:
    static constexpr const char* kSupportAddress = "support@ovrin.app";

    explicit CrashReportView(CrashReporter& reporter);
    ~CrashReportView() override;
    CrashReportView(const CrashReportView&) = delete;
    CrashReportView& operator=(const CrashReportView&) = delete;

    // The first page of whatever is pending (the Help menu's support bundle).
    void showFirstPage();

    std::unique_ptr<lumo::Widget> buildScene() override;
    void update() override;
    void poll() override;
    // Closed by the user (Escape, a click outside) while the question is open: it is put off, not reopened.
    void onHide() override;

    // How "Email support" opens its mail link; the desktop's handler by default, a log line under a UI test.
    std::function<void(const std::string&)> openLink;

    bool showReport = false;
    bool copied = false;
    int32_t lastState = 0;

private:
    void buildPending(lumo::Widget& column);
    void buildSent(lumo::Widget& column);
    void buildFailed(lumo::Widget& column);
    // The page the current state and `showReport` select, and its height.
    int pageKey() const;
    float pageHeight() const;
    // Grows the shown page when its laid-out content needs more height than the page's own (a paragraph that
    // wraps to one more line in the window's font), so that no button is cut off at the bottom.
    void fitShownContent();

    CrashReporter& reporter_;
    int builtPage_ = -1;
    float fitHeight_ = 0;
};

} // namespace ovrin
