#pragma once

#include "lumo/Color.h"
#include "lumo/Renderer.h"

#include <initializer_list>
#include <utility>

// The manager's pictograms, drawn from filled shapes around the centre (x, y); about 12 px wide and high.
namespace ovrin::manager {

// A convex polygon as a triangle fan; fewer than three points draw nothing. Allocates nothing once warm.
void fillPolygon(lumo::Renderer& r, std::initializer_list<std::pair<float, float>> points, lumo::Color color);

void drawUpdateIcon(lumo::Renderer& r, float x, float y, lumo::Color color);
void drawEditIcon(lumo::Renderer& r, float x, float y, lumo::Color color);
void drawCopyIcon(lumo::Renderer& r, float x, float y, lumo::Color color);
void drawFolderIcon(lumo::Renderer& r, float x, float y, lumo::Color color);
void drawClearDataIcon(lumo::Renderer& r, float x, float y, lumo::Color color);
void drawUninstallIcon(lumo::Renderer& r, float x, float y, lumo::Color color);
void drawOpenInBrowserIcon(lumo::Renderer& r, float x, float y, lumo::Color color);

} // namespace ovrin::manager
