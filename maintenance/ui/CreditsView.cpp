#include "maintenance/ui/CreditsView.h"

#include "lumo/Widget.h"

namespace ovrin {

// Placeholder: the credits table and its view are being built.
const std::vector<CreditsEntry>& creditsEntries() {
    static const std::vector<CreditsEntry> kEntries;
    return kEntries;
}

CreditsView::CreditsView() : lumo::LumoHost("credits", "Credits", 0) {}

CreditsView::~CreditsView() = default;

std::unique_ptr<lumo::Widget> CreditsView::buildScene() { return std::make_unique<lumo::Widget>(); }

void CreditsView::showLicense(const std::string&, const std::string&) {}

const std::string& CreditsView::loadLicenseText(const std::string& licenseFile) { return licenseTexts_[licenseFile]; }

} // namespace ovrin
