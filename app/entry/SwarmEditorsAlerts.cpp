#include "app/entry/SwarmEditors.h"

namespace ovrin {

// Nothing is built yet; once the editors are, these delete them (with their types complete here).
void SwarmEditors::EditorDeleter::operator()(SwarmCommandEditor*) const {}
void SwarmEditors::EditorDeleter::operator()(SwarmWebhookEditor*) const {}

void SwarmEditors::wireCommandEditor() {}
void SwarmEditors::wireWebhookEditor() {}

} // namespace ovrin
