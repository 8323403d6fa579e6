#pragma once

#include <cstdint>
#include <string>

// The program's key codes and modifier masks. They are the window system's own numbers (keybindings.json stores
// them), named here so that code above the platform layer never includes the window system's headers. A printable
// key's code is its unshifted character ('a', '1', '['); other keys have codes of their own. The platform's
// translation checks every value below against the window system at compile time.
namespace ovrin::keys {

// Chord modifier masks: both the left and the right key's bit, so a chord matches whichever side was pressed.
constexpr int32_t kModShift = 0x0003;
constexpr int32_t kModCtrl = 0x00C0;
constexpr int32_t kModAlt = 0x0300;
constexpr int32_t kModSuper = 0x0C00;

constexpr int32_t Backspace = 8;
constexpr int32_t Tab = 9;
constexpr int32_t Return = 13;
constexpr int32_t Escape = 27;
constexpr int32_t Space = 32;
constexpr int32_t Delete = 127;

constexpr int32_t kScancodeBit = 1 << 30;
constexpr int32_t F1 = kScancodeBit | 58;
constexpr int32_t F12 = kScancodeBit | 69;
constexpr int32_t F13 = kScancodeBit | 104;
constexpr int32_t PrintScreen = kScancodeBit | 70;
constexpr int32_t Insert = kScancodeBit | 73;
constexpr int32_t Home = kScancodeBit | 74;
constexpr int32_t PageUp = kScancodeBit | 75;
constexpr int32_t End = kScancodeBit | 77;
constexpr int32_t PageDown = kScancodeBit | 78;
constexpr int32_t Right = kScancodeBit | 79;
constexpr int32_t Left = kScancodeBit | 80;
constexpr int32_t Down = kScancodeBit | 81;
constexpr int32_t Up = kScancodeBit | 82;
constexpr int32_t KeypadDivide = kScancodeBit | 84;
constexpr int32_t KeypadMultiply = kScancodeBit | 85;
constexpr int32_t KeypadMinus = kScancodeBit | 86;
constexpr int32_t KeypadPlus = kScancodeBit | 87;
constexpr int32_t KeypadEnter = kScancodeBit | 88;
constexpr int32_t Keypad1 = kScancodeBit | 89;
constexpr int32_t Keypad9 = kScancodeBit | 97;
constexpr int32_t Keypad0 = kScancodeBit | 98;
constexpr int32_t KeypadPeriod = kScancodeBit | 99;
constexpr int32_t KeypadEquals = kScancodeBit | 103;
constexpr int32_t KeypadComma = kScancodeBit | 133;
constexpr int32_t LeftCtrl = kScancodeBit | 224;
constexpr int32_t LeftShift = kScancodeBit | 225;
constexpr int32_t LeftAlt = kScancodeBit | 226;
constexpr int32_t LeftSuper = kScancodeBit | 227;
constexpr int32_t RightCtrl = kScancodeBit | 228;
constexpr int32_t RightShift = kScancodeBit | 229;
constexpr int32_t RightAlt = kScancodeBit | 230;
constexpr int32_t RightSuper = kScancodeBit | 231;

constexpr int32_t function(int n) { return F1 + (n - 1); }
constexpr bool isModifier(int32_t code) { return code >= LeftCtrl && code <= RightSuper; }

// The key's name as menus and the key-bindings view show it ("F5", "Page Down", "P"); empty for an unknown code.
std::string keyName(int32_t code);

} // namespace ovrin::keys
