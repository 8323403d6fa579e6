#include "app/entry/SwarmEditors.h"

namespace ovrin {

// Nothing is built yet; once the editor is, this deletes it (with its type complete here).
void SwarmEditors::EditorDeleter::operator()(SwarmRuleEditor*) const {}

void SwarmEditors::wireRuleEditor() {}

} // namespace ovrin
