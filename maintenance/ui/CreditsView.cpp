/*
 * Shows a dialog with one card per entry of creditsEntries(), and a licence text in a modal above
 * it on request. buildScene() lays out the heading, the scrolling list and the footer; addCard()
 * fills a card whose buttons lead to showLicense() or to openLink. showLicense() takes its text
 * from loadLicenseText(), which keeps what it read in licenseTexts_, so opening the same licence
 * again touches no file.
 */
#include "maintenance/ui/CreditsView.h"

#include "app/platform/Launch.h"
#include "app/platform/Paths.h"
#include "lumo/Box.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Modal.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/ScrollView.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

// creditsEntries() is written at configure time into the build tree (cmake/OvrinCredits.cmake).

namespace ovrin {

namespace {

// An empty widget with flex 1 takes the row's spare room and pushes whatever is added after it to
// the far end.
void addSpacer(lumo::Widget& parent) { lumo::addWidget(parent)->flex = 1; }

lumo::Box* addColumn(lumo::Widget& parent, float gap) {
    lumo::Box* box = lumo::addBox(parent);
    box->gap = gap;
    return box;
}

lumo::Box* addPlainRow(lumo::Widget& parent, float gap) {
    lumo::Box* row = lumo::addBox(parent);
    row->direction = lumo::Box::Row;
    row->gap = gap;
    return row;
}

} // namespace

CreditsView::CreditsView() : lumo::LumoHost("credits", "Credits", 0), openLink(openUrl) {}

CreditsView::~CreditsView() = default;

void CreditsView::addCard(lumo::Widget& list, const CreditsEntry& entry) {
    lumo::Box* card = addColumn(list, 2);

    lumo::Box* header = addPlainRow(*card, 10);
    header->height = 30;
    lumo::addLabel(*header, entry.name, 1.5f);
    addSpacer(*header);
    // The captures copy the entry's strings, so a later click does not depend on the reference
    // passed in here.
    lumo::addButton(*header, "License",
                    [this, name = entry.name, file = entry.licenseFile] { showLicense(name, file); });
    lumo::addButton(*header, "Website", [this, url = entry.website] {
        // openLink is public and may be emptied; calling an empty std::function would throw.
        if (openLink) openLink(url);
    });

    lumo::Box* info = addPlainRow(*card, 14);
    lumo::addDimLabel(*info, entry.version, 1.2f);
    lumo::addDimLabel(*info, entry.license, 1.2f);

    lumo::addDimParagraph(*card, entry.attribution, 1.2f);
}

std::unique_ptr<lumo::Widget> CreditsView::buildScene() {
    auto root = lumo::makeBox();
    root->setPadding(20);
    root->gap = 12;

    lumo::addLabel(*root, "Open-source credits", 2.0f);
    lumo::addDimParagraph(*root,
                    "Ovrin is built on the work of many open-source projects. We are grateful to the authors and "
                    "contributors of the libraries below.",
                    1.3f);

    lumo::ScrollView* scroll = lumo::addScrollView(*root);
    scroll->flex = 1;
    auto list = lumo::makeBox();
    list->gap = 10;
    for (const CreditsEntry& entry : creditsEntries()) addCard(*list, entry);
    // Ownership passes to the scroll view here, so the cards have to be added before this line.
    scroll->setContent(std::move(list));

    lumo::Box* footer = addPlainRow(*root, 0);
    footer->height = 40;
    addSpacer(*footer);
    lumo::addButton(*footer, "Close", [this] { open = false; });
    return root;
}

void CreditsView::showLicense(const std::string& name, const std::string& licenseFile) {
    auto modal = lumo::makeModal();
    // Taken before the modal moves into the context: the Close button needs a pointer that
    // outlives the local unique_ptr.
    lumo::Modal* layer = modal.get();

    auto column = lumo::makeBox();
    column->setPadding(20);
    column->gap = 10;
    column->width = 560;
    column->height = 440;
    lumo::addLabel(*column, name, 1.7f);

    lumo::ScrollView* scroll = lumo::addScrollView(*column);
    scroll->flex = 1;
    // Each line of the licence starts a line as written; one wider than the modal wraps at its spaces instead of
    // running past the edge, where nothing could scroll it into sight.
    scroll->setContent(std::make_unique<lumo::Paragraph>(loadLicenseText(licenseFile), 1.2f));

    lumo::Box* buttons = addPlainRow(*column, 0);
    addSpacer(*buttons);
    lumo::addButton(*buttons, "Close", [layer] { layer->close(); });

    modal->setContent(std::move(column));
    context().addLayer(std::move(modal));
}

const std::string& CreditsView::loadLicenseText(const std::string& licenseFile) {
    // A failure sentence is kept like a real text, so a file that appears later is not picked up
    // by this view.
    if (auto it = licenseTexts_.find(licenseFile); it != licenseTexts_.end()) return it->second;

    const std::string path = resolveAssetPath("licenses/" + licenseFile);
    // References into an unordered_map survive later insertions, so the returned text stays valid
    // as other licences are loaded.
    std::string& text = licenseTexts_[licenseFile];
    // With an error code the check below returns false on a file system error instead of throwing.
    std::error_code ec;
    std::ifstream in;
    // A folder opens as a stream on Linux but reads nothing: only a regular file counts.
    if (std::filesystem::is_regular_file(path, ec)) in.open(path, std::ios::binary);
    std::string content;
    if (in) content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A missing file, a folder and a refused open all leave the stream closed. An empty file does
    // open, and gives an empty text rather than the message.
    if (!in.is_open() || in.bad()) {
        text = "License text not found: " + path + "\n\nThis is a packaging bug - please file an issue.";
    } else {
        text = std::move(content);
    }
    return text;
}

} // namespace ovrin
