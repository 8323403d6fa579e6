#pragma once

namespace lumo {
class Widget;
class WrapBox;
} // namespace lumo

namespace ovrin {

// Appends a wrap box with the panes' standard spacing (6 between items and rows, no padding, automatic size);
// the parent owns it, callers adjust it afterwards (a breadcrumb narrows its gaps).
lumo::WrapBox* makeWrapBox(lumo::Widget& parent);

} // namespace ovrin
