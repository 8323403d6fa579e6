#pragma once

#include "lumo/Box.h"

namespace ovrin {

// One snippet of the library's list: a column of lines with room on the left for a grip of six dots, the place
// a user takes the row by to drag it.
class SnippetRow final : public lumo::Box {
public:
    SnippetRow();
    ~SnippetRow() override;

    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;
};

} // namespace ovrin
