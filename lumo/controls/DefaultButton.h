#pragma once

namespace lumo {

class Button;
class Widget;

// The button Enter presses in a dialog. The first shown button marked isDefault, enabled or not: a default that
// cannot act yet (a form not filled in) leaves Enter doing nothing rather than pressing some other button. A dialog
// that marks none still gets the common form answer: when the row of its last button holds a "Cancel" and exactly
// one other button that is not a destructive one, that other button. Null when there is none.
Button* findDefaultButton(Widget& dialog);

// Where the keyboard goes in a dialog that has none of it: its first text field, else its default button when that
// can act, else null.
Widget* openingFocus(Widget& dialog);

// Whether Enter on this focused widget is the dialog's to answer rather than the widget's: text fields that did not
// take it and choices (check boxes, radio buttons, switches, drop-down lists), where Space is the key that acts on
// the widget.
bool passesEnterToDialog(Widget& focused);

} // namespace lumo
