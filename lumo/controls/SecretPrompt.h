#pragma once

#include <functional>
#include <memory>
#include <string>

namespace lumo {
class Context;
class Modal;
class Paragraph;
class TextField;
} // namespace lumo

namespace ovrin {

struct SecretPromptSpec {
    // The title and the texts below it wrap at word boundaries: a long user@host or error is never cut.
    std::string title;
    // Omitted when empty.
    std::string message;
    // Initial error line; hidden when empty.
    std::string error;
    std::string placeholder;
    std::string submitLabel;
    bool offerSave = false;
    bool saveByDefault = false;
    std::function<void(const std::string& secret, bool save)> onSubmit;
    // "Cancel", or Escape: the prompt closes without an answer.
    std::function<void()> onCancel;
    // Called when the modal has closed, whatever the reason.
    std::function<void()> onClosed;
};

// Observes an open secret prompt. Every operation does nothing once the prompt has closed (or its layer was
// destroyed), so the caller may keep the handle as long as it likes.
class SecretPromptHandle {
public:
    struct State {
        lumo::Modal* modal = nullptr;
        lumo::TextField* input = nullptr;
        lumo::Paragraph* error = nullptr;
        // The prompt's end is decided (Cancel pressed, or the owner closed it): closing then cancels nothing.
        bool settled = false;
    };

    void setError(const std::string& text);
    void clearInput();
    void close();
    bool isOpen() const { return state && state->modal; }

    std::shared_ptr<State> state;
};

// Opens a modal asking for one secret, focuses its input and returns the handle. The prompt stays open after a
// submit: the caller closes it on success, or shows an error and clears the input on failure. Escape closes it as
// "Cancel" does; a click outside does not (a stray click must not throw away a half-typed secret).
SecretPromptHandle openSecretPrompt(lumo::Context& ctx, const SecretPromptSpec& spec);

} // namespace ovrin
