/*
 * Builds the secret prompt's modal and links it to the handle its caller keeps. Two records tie
 * the parts together: the handle's state, with pointers to the live widgets, and a record of the
 * spec and the user's choices, which the widgets' callbacks reach by raw pointer. Input goes from
 * the field or the submit button through one submit function to the caller and leaves the modal
 * open. A close is marked as settled before it starts, and one found unsettled during an update
 * counts as a cancel. Closing empties the state, which turns the handle's methods into no-ops.
 */
#include "lumo/controls/SecretPrompt.h"

#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/InputEvent.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Checkbox.h"
#include "lumo/controls/Icon.h"
#include "lumo/controls/IconButton.h"
#include "lumo/controls/Modal.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/text/TextField.h"

namespace ovrin {

namespace {

// The secret's input: copying and cutting are refused even while the text is revealed, so the secret never
// reaches the clipboard.
class SecretField final : public lumo::TextField {
public:
    bool onKey(int key, bool shift, bool ctrl, bool alt) override {
        // Both keys are reported as handled, so the base field never sees them; the other keys
        // keep their usual behaviour.
        if (ctrl && (key == lumo::KeyCopy || key == lumo::KeyCut)) {
            blink.restart();
            return true;
        }
        return TextField::onKey(key, shift, ctrl, alt);
    }
};

// Clears the handle's pointers when the layer goes, also when it is destroyed without finishing its close. A close
// nobody decided on (Escape) is a cancel, told at once rather than when the fade ends.
class SecretPromptModal final : public lumo::Modal {
public:
    SecretPromptModal(std::shared_ptr<SecretPromptHandle::State> state, std::function<void()> cancel)
        : state_(std::move(state)), cancel_(std::move(cancel)) {}
    ~SecretPromptModal() override { *state_ = {}; }

    void update(float dt) override {
        // Here state is the modal's own phase, while state_ is the record shared with the handle.
        // The flag is set before the callback, so later updates during the fade do not cancel a
        // second time.
        if (state == Closing && state_->modal == this && !state_->settled) {
            state_->settled = true;
            if (cancel_) cancel_();
        }
        lumo::Modal::update(dt);
    }

private:
    std::shared_ptr<SecretPromptHandle::State> state_;
    std::function<void()> cancel_;
};

struct PromptShared {
    SecretPromptSpec spec;
    bool revealed = false;
    bool saveChoice = false;
    SecretField* field = nullptr;
    IconButton* eye = nullptr;
};

void submit(PromptShared& s) {
    // Works on a copy, so the callback may clear the input through the handle and still read the
    // secret. An empty field submits nothing.
    const std::string secret = s.field->buffer.text;
    if (secret.empty()) return;
    // The save flag is masked with offerSave, so it is false whenever the prompt showed no
    // checkbox.
    if (s.spec.onSubmit) s.spec.onSubmit(secret, s.spec.offerSave && s.saveChoice);
}

void addInputRow(lumo::Box& column, const std::shared_ptr<PromptShared>& shared) {
    lumo::Box* row = lumo::addBox(column);
    row->direction = lumo::Box::Row;
    row->gap = 6;
    row->crossAlign = lumo::Box::Center;
    auto field = std::make_unique<SecretField>();
    field->placeholder = shared->spec.placeholder;
    field->password = true;
    field->flex = 1;
    field->onSubmit = [s = shared.get()] { submit(*s); };
    // The row takes ownership; the raw pointer kept here serves submit, the eye button and the
    // handle's state.
    shared->field = static_cast<SecretField*>(row->addChild(std::move(field)));
    auto eye = std::make_unique<IconButton>(Icon::Eye, "Show password", nullptr, 36, 30);
    eye->action = [s = shared.get()] {
        s->revealed = !s->revealed;
        s->field->password = !s->revealed;
        s->eye->icon = s->revealed ? Icon::EyeOff : Icon::Eye;
        s->eye->tooltip = s->revealed ? "Hide password" : "Show password";
    };
    shared->eye = static_cast<IconButton*>(row->addChild(std::move(eye)));
}

void addButtonRow(lumo::Box& column, PromptShared* shared, lumo::Modal* modal,
                  const std::shared_ptr<SecretPromptHandle::State>& state) {
    lumo::Box* row = lumo::addBox(column);
    row->direction = lumo::Box::Row;
    row->gap = 10;
    row->crossAlign = lumo::Box::Center;
    row->marginTop = 6;
    // An empty flexible widget takes up the spare width and pushes the two buttons to the right.
    lumo::addWidget(*row)->flex = 1;
    lumo::addButton(*row, "Cancel", [shared, modal, state = state.get()] {
        // Settled comes first: the close below then reaches update as already decided, and
        // onCancel runs once, from here.
        state->settled = true;
        if (shared->spec.onCancel) shared->spec.onCancel();
        modal->close();
    });
    // Submitting leaves settled false, so Escape after a rejected secret still reports a cancel.
    lumo::addButton(*row, shared->spec.submitLabel, [shared] { submit(*shared); })->isDefault = true;
}

} // namespace

SecretPromptHandle openSecretPrompt(lumo::Context& ctx, const SecretPromptSpec& spec) {
    auto state = std::make_shared<SecretPromptHandle::State>();
    auto shared = std::make_shared<PromptShared>();
    shared->spec = spec;
    shared->saveChoice = spec.offerSave && spec.saveByDefault;

    auto modal = std::make_unique<SecretPromptModal>(state, [s = shared.get()] {
        if (s->spec.onCancel) s->spec.onCancel();
    });
    modal->closeOnOutsideClick = false;
    modal->closeOnEscape = true;

    auto column = lumo::makeBox();
    column->direction = lumo::Box::Column;
    column->setPadding(22);
    column->gap = 10;
    column->width = 440;
    column->crossAlign = lumo::Box::Stretch;
    lumo::addParagraph(*column, spec.title, 1.4f);
    if (!spec.message.empty()) lumo::addDimParagraph(*column, spec.message, 1.05f);
    addInputRow(*column, shared);
    // Created even without an initial error, so that setError can later show it just by changing
    // its text and visibility.
    lumo::Paragraph* error = lumo::addParagraph(*column, spec.error, 1.05f);
    error->colorKey = "error";
    error->visible = !spec.error.empty();
    if (spec.offerSave) {
        auto save = std::make_unique<lumo::Checkbox>("Save this password", spec.saveByDefault);
        save->onChange = [s = shared.get()](bool checked) { s->saveChoice = checked; };
        column->addChild(std::move(save));
    }
    addButtonRow(*column, shared.get(), modal.get(), state);

    // Filled in before the layer is added, while the unique_ptr still owns the modal; update
    // compares this pointer with itself to recognise its own prompt.
    state->modal = modal.get();
    state->input = shared->field;
    state->error = error;
    // The widgets' callbacks point into the shared record; the modal keeps it alive as long as they exist.
    modal->onClose = [state, shared] {
        *state = {};
        // The state is already empty here, so isOpen() answers false inside the callback.
        if (shared->spec.onClosed) shared->spec.onClosed();
    };
    modal->setContent(std::move(column));
    ctx.addLayer(std::move(modal));
    ctx.setFocus(shared->field);
    return SecretPromptHandle{state};
}

void SecretPromptHandle::setError(const std::string& text) {
    // The first test covers a default-constructed handle, the second a prompt that has closed.
    if (!state || !state->error) return;
    state->error->label = text;
    state->error->visible = !text.empty();
}

void SecretPromptHandle::clearInput() {
    if (!state || !state->input) return;
    state->input->buffer.setText("");
}

void SecretPromptHandle::close() {
    if (!state || !state->modal) return;
    // Marks the end as the owner's decision, so onCancel stays silent; onClosed still runs.
    state->settled = true;
    state->modal->close();
}

} // namespace ovrin
