// What typed text a slider row takes: a number, held to the row's range and shown as the row shows numbers; text
// that is no number (or no finite one) is refused.
#include "shell/settingsrows/SliderRow.h"

#include <gtest/gtest.h>

#include <optional>

namespace ovrin {
namespace {

struct TypedCase {
    const char* typed;
    std::optional<float> value;
};

TEST(SliderRow, TypedTextIsANumberHeldToTheRangeOrNothing) {
    const SliderRow row("screensaver.idle_seconds", SliderRow::Range{0, 86400, 1, 0, 280}, 300);
    const TypedCase cases[] = {
        {"30", 30.0f},          {" 45 ", 45.0f},        {"1e3", 1000.0f},    {"2.5", 2.5f},
        {"-5", 0.0f},           {"99999999", 86400.0f}, {"", std::nullopt},  {"abc", std::nullopt},
        {"12abc", std::nullopt}, {"nan", std::nullopt},  {"inf", std::nullopt}, {"1e999", std::nullopt},
    };
    for (const TypedCase& c : cases) EXPECT_EQ(row.parse(c.typed), c.value) << '"' << c.typed << '"';
    EXPECT_EQ(row.format(300), "300");
    const SliderRow scale("ui.scale", SliderRow::Range{0.5f, 2, 0, 2, 280}, 1);
    EXPECT_EQ(scale.format(1.25f), "1.25");
    EXPECT_EQ(scale.parse("0.1"), 0.5f);
}

} // namespace
} // namespace ovrin
