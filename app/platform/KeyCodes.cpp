/*
 * Ties the header's key numbers to SDL's at compile time and looks up key names at run time. The
 * header includes nothing of SDL, so a wrong value there shows up here as a failed build.
 */
#include "app/platform/KeyCodes.h"

#include <SDL2/SDL_keyboard.h>

namespace ovrin::keys {

static_assert(kModShift == KMOD_SHIFT && kModCtrl == KMOD_CTRL && kModAlt == KMOD_ALT && kModSuper == KMOD_GUI);
static_assert(Backspace == SDLK_BACKSPACE && Tab == SDLK_TAB && Return == SDLK_RETURN && Escape == SDLK_ESCAPE &&
              Space == SDLK_SPACE && Delete == SDLK_DELETE);
// F13 needs its own constant because the codes are not contiguous: function(13) would give 58 + 12
// = 70, which is PrintScreen.
static_assert(F1 == SDLK_F1 && F12 == SDLK_F12 && F13 == SDLK_F13 && PrintScreen == SDLK_PRINTSCREEN);
static_assert(Insert == SDLK_INSERT && Home == SDLK_HOME && PageUp == SDLK_PAGEUP && End == SDLK_END &&
              PageDown == SDLK_PAGEDOWN);
static_assert(Right == SDLK_RIGHT && Left == SDLK_LEFT && Down == SDLK_DOWN && Up == SDLK_UP);
static_assert(KeypadDivide == SDLK_KP_DIVIDE && KeypadMultiply == SDLK_KP_MULTIPLY && KeypadMinus == SDLK_KP_MINUS &&
              KeypadPlus == SDLK_KP_PLUS && KeypadEnter == SDLK_KP_ENTER && Keypad1 == SDLK_KP_1 &&
              Keypad9 == SDLK_KP_9 && Keypad0 == SDLK_KP_0 && KeypadPeriod == SDLK_KP_PERIOD &&
              KeypadEquals == SDLK_KP_EQUALS && KeypadComma == SDLK_KP_COMMA);
// isModifier() relies on these eight codes forming one unbroken range, 224 to 231.
static_assert(LeftCtrl == SDLK_LCTRL && LeftShift == SDLK_LSHIFT && LeftAlt == SDLK_LALT && LeftSuper == SDLK_LGUI &&
              RightCtrl == SDLK_RCTRL && RightShift == SDLK_RSHIFT && RightAlt == SDLK_RALT &&
              RightSuper == SDLK_RGUI);

std::string keyName(int32_t code) {
    // The names come from static tables, so this works before (and without) the video subsystem.
    const char* name = SDL_GetKeyName(static_cast<SDL_Keycode>(code));
    // The name is copied out because SDL may reuse its buffer on a later call.
    return name ? name : "";
}

} // namespace ovrin::keys
