#pragma once

#include "lumo/LumoHost.h"

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace lumo {
class Widget;
}

namespace ovrin {

// One project the program is built on, as the build found it.
struct CreditsEntry {
    std::string name;
    std::string version;
    std::string license;      // the licence's short name
    std::string attribution;  // the rights holder's notice, one line
    std::string website;
    std::string licenseFile;  // under "licenses/" in the assets
    std::string package;      // the Debian source package the build took it from
    std::string origin;       // "linked", "loaded" (opened when first needed), "headers" (compiled in), "vendored"
                              // (built from source) or "font"
};

// The projects this build links, vendors or ships (the font), in the order shown; written at configure time from
// the packages the build used.
const std::vector<CreditsEntry>& creditsEntries();

// The modal listing the open-source projects with their versions and licences; each licence text opens above it.
class CreditsView final : public lumo::LumoHost {
public:
    CreditsView();
    ~CreditsView() override;
    CreditsView(const CreditsView&) = delete;
    CreditsView& operator=(const CreditsView&) = delete;

    std::unique_ptr<lumo::Widget> buildScene() override;

    // Opens the licence of `name` from "licenses/<licenseFile>" in a modal above the view.
    void showLicense(const std::string& name, const std::string& licenseFile);
    // The text of a licence file, read once per run; a missing file gives a sentence naming the path tried.
    const std::string& loadLicenseText(const std::string& licenseFile);

    // Opens a project's website; the desktop's handler by default (http, https and mailto only).
    std::function<void(const std::string&)> openLink;

private:
    void addCard(lumo::Widget& list, const CreditsEntry& entry);

    std::unordered_map<std::string, std::string> licenseTexts_;
};

} // namespace ovrin
