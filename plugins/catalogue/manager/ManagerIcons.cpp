#include "plugins/catalogue/manager/ManagerIcons.h"

namespace ovrin::manager {

void fillPolygon(lumo::Renderer&, std::initializer_list<std::pair<float, float>>, lumo::Color) {}
void drawUpdateIcon(lumo::Renderer&, float, float, lumo::Color) {}
void drawEditIcon(lumo::Renderer&, float, float, lumo::Color) {}
void drawCopyIcon(lumo::Renderer&, float, float, lumo::Color) {}
void drawFolderIcon(lumo::Renderer&, float, float, lumo::Color) {}
void drawClearDataIcon(lumo::Renderer&, float, float, lumo::Color) {}
void drawUninstallIcon(lumo::Renderer&, float, float, lumo::Color) {}
void drawOpenInBrowserIcon(lumo::Renderer&, float, float, lumo::Color) {}

} // namespace ovrin::manager
