#pragma once

// The thumb of a vertical scroll bar, shared by the scroll view and a dialog whose body scrolls: its length along a
// track of `track` pixels that shows `track` of `track + overflow`, where it stands, and the scroll a pointer
// dragging it asks for.

#include <algorithm>

namespace lumo::scrollthumb {

inline constexpr float kMinLength = 28;

inline float length(float track, float overflow) {
    if (track <= 0) return 0.0f;
    return std::min(std::max(track * track / (track + std::max(overflow, 0.0f)), kMinLength), track);
}

// The thumb's top for a scroll of `scrollY` of `overflow`.
inline float top(float trackTop, float track, float overflow, float scrollY) {
    const float f = overflow > 0 ? std::clamp(scrollY / overflow, 0.0f, 1.0f) : 0.0f;
    return trackTop + (track - length(track, overflow)) * f;
}

// The scroll that puts the thumb's middle under the pointer at `pointerY`.
inline float scrollFor(float pointerY, float trackTop, float track, float overflow) {
    const float t = length(track, overflow);
    const float travel = track - t;
    const float p = travel > 0 ? std::clamp((pointerY - trackTop - t / 2) / travel, 0.0f, 1.0f) : 0.0f;
    return p * std::max(overflow, 0.0f);
}

} // namespace lumo::scrollthumb
