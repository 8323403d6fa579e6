#include "ssh/ConnectFailure.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

namespace ovrin {
namespace {

using Cause = ConnectFailure::Cause;

struct MarkerCase {
    const char* name;
    std::string text;
    Cause cause;
    std::string payload;
};

void PrintTo(const MarkerCase& c, std::ostream* os) { *os << c.name; }

class ConnectFailureTest : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(ConnectFailureTest, TheMarkerPicksTheCauseAndTheRestIsThePayload) {
    const auto& c = GetParam();
    const ConnectFailure f = ConnectFailure::parse(c.text);
    EXPECT_EQ(f.cause, c.cause) << c.name;
    EXPECT_EQ(f.payload, c.payload) << c.name;
    EXPECT_EQ(f.text, c.text) << c.name;
    EXPECT_EQ(ConnectFailure::compose(f.cause, f.payload), c.text) << c.name << ": composing gives the text back";
}

INSTANTIATE_TEST_SUITE_P(
    Markers, ConnectFailureTest,
    ::testing::Values(
        MarkerCase{"password", "NEEDS_PASSWORD:alice@db.lan", Cause::NeedsPassword, "alice@db.lan"},
        MarkerCase{"PuTTY key", "PPK_FORMAT:/keys/Work.PpK", Cause::PpkFormat, "/keys/Work.PpK"},
        MarkerCase{"changed host key", "HOSTKEY_MISMATCH:The host key of [h]:2222 has changed.",
                   Cause::HostKeyMismatch, "The host key of [h]:2222 has changed."},
        MarkerCase{"unverifiable host key", "HOSTKEY_CHECK_FAILED:could not be checked", Cause::HostKeyCheckFailed,
                   "could not be checked"},
        MarkerCase{"plain sentence", "SSH: TCP connect failed to h:22", Cause::Other,
                   "SSH: TCP connect failed to h:22"},
        MarkerCase{"empty", "", Cause::Other, ""},
        MarkerCase{"marker alone", "NEEDS_PASSWORD:", Cause::NeedsPassword, ""},
        MarkerCase{"marker not at the start", "Error: NEEDS_PASSWORD:x", Cause::Other, "Error: NEEDS_PASSWORD:x"},
        MarkerCase{"marker in another case", "needs_password:x", Cause::Other, "needs_password:x"},
        MarkerCase{"shorter than a marker", "PPK", Cause::Other, "PPK"}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

} // namespace
} // namespace ovrin
