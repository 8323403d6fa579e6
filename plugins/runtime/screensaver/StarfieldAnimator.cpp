/*
 * Moves a set of stars across the grid and redraws it whole each frame. init scatters the stars
 * for one grid size, and frame calls it again when the size differs. Both draw on random, whose
 * state starts from a fixed seed, so equal sizes and steps repeat the same picture.
 */
#include "plugins/runtime/screensaver/StarfieldAnimator.h"

#include "plugins/runtime/screensaver/CellGrid.h"

#include <algorithm>

namespace ovrin::screensaver {

float StarfieldAnimator::random() {
    randomState_ ^= randomState_ << 13;
    randomState_ ^= randomState_ >> 17;
    randomState_ ^= randomState_ << 5;
    // The low 24 bits over 2^24 fit a float exactly, so the result is at least 0 and below 1.
    return static_cast<float>(randomState_ & 0xFFFFFFu) / 16777216.0f;
}

void StarfieldAnimator::init(CellGrid& grid) {
    rows_ = grid.rows();
    cols_ = grid.cols();
    // One star per ten cells, at least 20: 24 × 80 gives 192, 10 × 10 gives 20.
    const auto count =
        std::max(20, static_cast<int>(static_cast<float>(rows_) * static_cast<float>(cols_) * 0.1f));
    stars_.clear();
    stars_.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        Star star;
        star.x = random() * static_cast<float>(cols_);
        star.y = random() * static_cast<float>(rows_);
        star.speed = random() * 2.0f + 1.0f;
        stars_.push_back(star);
    }
}

void StarfieldAnimator::frame(CellGrid& grid, float dt) {
    if (grid.rows() != rows_ || grid.cols() != cols_) init(grid);
    grid.clear(kOpaqueBlack);
    for (Star& star : stars_) {
        // Speeds run from 1 to below 3, so stars cross 8 to 24 columns a second.
        star.x += dt * 8.0f * star.speed;
        if (star.x >= static_cast<float>(cols_)) {
            star.x = 0;
            star.y = random() * static_cast<float>(rows_);
            star.speed = random() * 2.0f + 1.0f;
        }
    }
    for (const Star& star : stars_) {
        CellStyle style;
        uint32_t glyph = U'+';
        if (star.speed < 1.5f) {
            glyph = U'.';
            style.fg = 0xFF606060;
            style.dim = true;
        } else if (star.speed < 2.2f) {
            glyph = U'*';
            style.fg = 0xFFB0B0B0;
        } else {
            style.bold = true;
        }
        grid.set(static_cast<int32_t>(star.y), static_cast<int32_t>(star.x), glyph, style);
    }
}

} // namespace ovrin::screensaver
