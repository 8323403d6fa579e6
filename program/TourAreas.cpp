/*
 * Maps each tour area to the shell area of the same name and returns the bounds the shell reports
 * for it.
 */
#include "program/TourAreas.h"

#include "shell/AppShell.h"

namespace ovrin {

std::optional<lumo::Rect> tourAreaBounds(const AppShell& shell, TourArea area) {
    switch (area) {
    case TourArea::Sidebar:
        return shell.areaBounds(ShellArea::Sidebar);
    case TourArea::TabArea:
        return shell.areaBounds(ShellArea::TabArea);
    case TourArea::ActivityLog:
        return shell.areaBounds(ShellArea::ActivityLog);
    case TourArea::MenuFile:
        return shell.areaBounds(ShellArea::MenuFile);
    }
    // Reached only by a value outside the cases above; without a default label, compilers can warn
    // about an unhandled enumerator.
    return std::nullopt;
}

} // namespace ovrin
