#pragma once

#include "lumo/LumoHost.h"
#include "swarm/ui/SwarmOutputEditorParts.h"
#include "swarm/engine/FormIssue.h"
#include "swarm/engine/SwarmAlertTypes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lumo {
class Box;
class ScrollView;
class Widget;
} // namespace lumo

namespace ovrin {

// The webhooks swarm alerts are posted to: a list to switch them on and off and delete them, and a form to add,
// edit and test-send one. A webhook's URL is its secret: it never enters the record; the list shows it redacted,
// and a newly typed URL leaves the view in a separate id → URL map. The view edits an in-memory copy of the list
// and hands the whole of it, with the typed URLs, to `onSave` after every committed change; stored URLs and test
// deliveries go through the owner's callbacks. A hosted view; UI thread only.
class SwarmWebhookEditor final : public lumo::LumoHost {
public:
    using UrlLookup = std::function<std::string(const swarm::WebhookConfig&)>;
    using SaveCallback =
        std::function<void(std::vector<swarm::WebhookConfig>&, const std::map<std::string, std::string>&)>;
    using TestCallback = std::function<std::string(const swarm::WebhookConfig&, const std::string&)>;

    SwarmWebhookEditor();
    ~SwarmWebhookEditor() override;
    SwarmWebhookEditor(const SwarmWebhookEditor&) = delete;
    SwarmWebhookEditor& operator=(const SwarmWebhookEditor&) = delete;

    void setOnSave(SaveCallback callback) { onSave = std::move(callback); }
    void setOnTest(TestCallback callback) { onTest = std::move(callback); }

    // Shows the list of the given webhooks; `lookup` gives a webhook's stored URL (may be empty).
    void open(std::vector<swarm::WebhookConfig> list, UrlLookup lookup);

    std::unique_ptr<lumo::Widget> buildScene() override;
    void update() override;

    void resetForm();
    // An index out of range is ignored.
    void editWebhook(size_t index);
    // Removes it and commits the list at once; an index out of range is ignored.
    void deleteWebhook(size_t index);
    void saveForm();
    void sendTest();
    // A slug of the name (ASCII letters and digits lowered, other runs as one "-"), "webhook" when nothing is left,
    // made unique in the list with "-2", "-3", ...
    static std::string newWebhookId(const std::string& name, const std::vector<swarm::WebhookConfig>& list);
    // While errors are shown, the first blocking message for the field; otherwise "".
    std::string errorFor(const std::string& field) const;
    // The first warning for the field, "" when none.
    std::string warningFor(const std::string& field) const;
    // The typed URL once the field was edited, else the stored one.
    std::string effectiveUrl() const;

    std::vector<swarm::WebhookConfig> webhooks;
    UrlLookup storedUrl;
    std::map<std::string, std::string> pendingUrls;
    EditorScrollPlace scrollPlace;
    bool formOpen = false;
    int64_t selectedIndex = -1;
    swarm::WebhookConfig form;
    std::string urlText;
    bool urlEdited = false;
    std::string newHeaderName;
    std::string newHeaderValue;
    std::vector<swarm::FormIssue> issues;
    bool showErrors = false;
    std::string statusText;
    SaveCallback onSave;
    TestCallback onTest;

private:
    std::unique_ptr<lumo::Widget> buildList();
    std::unique_ptr<lumo::Widget> buildForm();
    void addListEntry(lumo::Box& list, size_t index);
    void addUrlField(lumo::Box& box);
    void addChoices(lumo::Box& box);
    void addHeaderBlock(lumo::Box& box);
    void addButtons(lumo::Box& row);
    void addErrorLine(lumo::Box& box, const std::string& field);
    void setEnabledInList(size_t index, bool enabled);
    void addHeader();
    void removeHeader(const std::string& name);
    void revalidate();
    void cancelForm();
    void commit();
    std::string storedUrlOf(const swarm::WebhookConfig& webhook) const;
};

} // namespace ovrin
