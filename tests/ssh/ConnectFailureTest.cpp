/*
 * Checks how the text of a failed connect is split into a cause and a payload, and what sentence
 * and log outcome come of it, without any server. Two parameterised suites push tables of texts
 * through ConnectFailure::parse: one compares the parts and composes the text again, the other
 * searches the resulting sentence for wanted and forbidden pieces. The plain tests cover what the
 * tables leave out: host key facts that travel inside the text, the marker an authentication error
 * gains, and the sorting of causes into outcomes.
 */
#include "ssh/ConnectFailure.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

namespace ovrin {
namespace {

using Cause = ConnectFailure::Cause;

// One table row: the input text and the parts parse must find in it. A text without a recognised
// marker is its own payload, so such rows repeat it.
struct MarkerCase {
    const char* name;
    std::string text;
    Cause cause;
    std::string payload;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MarkerCase. Without it a failing row would be shown as raw bytes instead of its name.
void PrintTo(const MarkerCase& c, std::ostream* os) { *os << c.name; }

class ConnectFailureTest : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(ConnectFailureTest, TheMarkerPicksTheCauseAndTheRestIsThePayload) {
    const auto& c = GetParam();
    const ConnectFailure f = ConnectFailure::parse(c.text);
    EXPECT_EQ(f.cause, c.cause) << c.name;
    EXPECT_EQ(f.payload, c.payload) << c.name;
    EXPECT_EQ(f.text, c.text) << c.name;
    // The round trip also has to hold at the edges: Cause::Other must gain no prefix, and
    // "NEEDS_PASSWORD:" with an empty payload must get its colon back.
    EXPECT_EQ(ConnectFailure::compose(f.cause, f.payload), c.text) << c.name << ": composing gives the text back";
}

// The last rows pin down the matching: a marker counts only at the very start and in its exact
// case, and "PPK", which is shorter than "PPK_FORMAT:", must be handled as a plain sentence. A
// marker with nothing behind it still decides the cause.
INSTANTIATE_TEST_SUITE_P(
    Markers, ConnectFailureTest,
    ::testing::Values(
        MarkerCase{"password", "NEEDS_PASSWORD:alice@db.lan", Cause::NeedsPassword, "alice@db.lan"},
        MarkerCase{"rejected password", "PASSWORD_REJECTED:alice@db.lan", Cause::PasswordRejected, "alice@db.lan"},
        MarkerCase{"PuTTY key", "PPK_FORMAT:/keys/Work.PpK", Cause::PpkFormat, "/keys/Work.PpK"},
        MarkerCase{"locked key", "NEEDS_PASSPHRASE:/keys/id", Cause::NeedsPassphrase, "/keys/id"},
        MarkerCase{"wrong passphrase", "PASSPHRASE_REJECTED:/keys/id", Cause::PassphraseRejected, "/keys/id"},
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
        // GoogleTest takes only letters, digits and underscores in a parameter name, so "PuTTY
        // key" becomes "PuTTY_key". Names must also be unique within the suite, so two rows may
        // not differ in punctuation alone.
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// Facts in the order entry, known fingerprint, offered fingerprint, file, line. The port makes the
// entry a bracketed one, so the payload itself contains a colon and brackets that parsing must
// leave intact.
ConnectFailure::HostKeyFacts changedKey() {
    return {"[db.lan]:2222", "SHA256:old", "SHA256:new", "/home/a/.ssh/known_hosts", 7};
}

TEST(ConnectFailureHostKey, TheFactsSurviveTheTextAndAPayloadWithoutThemStaysAsItIs) {
    // The facts have to pass through a plain string and come back field by field, the line as a
    // number again.
    const ConnectFailure f =
        ConnectFailure::parse(ConnectFailure::composeHostKey(Cause::HostKeyMismatch, changedKey()));
    ASSERT_EQ(f.cause, Cause::HostKeyMismatch);
    const auto facts = f.hostKeyFacts();
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->entry, "[db.lan]:2222");
    EXPECT_EQ(facts->knownFingerprint, "SHA256:old");
    EXPECT_EQ(facts->offeredFingerprint, "SHA256:new");
    EXPECT_EQ(facts->knownHostsPath, "/home/a/.ssh/known_hosts");
    EXPECT_EQ(facts->line, 7);

    // Free text behind a host key marker yields no facts, and the sentence then falls back to the
    // payload itself.
    const ConnectFailure bare = ConnectFailure::parse("HOSTKEY_MISMATCH:something went wrong");
    EXPECT_FALSE(bare.hostKeyFacts());
    EXPECT_EQ(bare.sentence(), "something went wrong");
    EXPECT_FALSE(ConnectFailure::parse("NEEDS_PASSWORD:a@b").hostKeyFacts());
}

// Only the terminal's connector reads the marker; everyone else shows what() of the error as it is.
TEST(ConnectFailureAuthentication, AnAuthenticationErrorIsItsOwnCauseWithItsSentence) {
    const AuthenticationError refused("SSH agent not found. Is your agent running?");
    // The marker is added by describe, since what() carries none. Parsing the described text
    // therefore gives the cause, while the same words taken from what() would be an ordinary
    // sentence. Other exceptions pass through describe unchanged.
    const ConnectFailure f = ConnectFailure::parse(ConnectFailure::describe(refused));
    EXPECT_EQ(f.cause, Cause::AuthenticationFailed);
    EXPECT_EQ(f.sentence(), "SSH agent not found. Is your agent running?");
    EXPECT_STREQ(refused.what(), "SSH agent not found. Is your agent running?");
    EXPECT_EQ(ConnectFailure::describe(std::runtime_error("SSH: TCP connect failed to h:22")),
              "SSH: TCP connect failed to h:22");
}

// One table row: each fragment must occur somewhere in the sentence. Their order and the wording
// between them are not checked, so a sentence can be rephrased around them.
struct SentenceCase {
    const char* name;
    std::string text;
    std::vector<std::string> fragments;
};

void PrintTo(const SentenceCase& c, std::ostream* os) { *os << c.name; }

class ConnectFailureSentenceTest : public ::testing::TestWithParam<SentenceCase> {};

// What the user reads never holds a marker, and says what to do next where there is something to do.
TEST_P(ConnectFailureSentenceTest, NamesWhatHappenedWithoutTheMarker) {
    const auto& c = GetParam();
    const std::string sentence = ConnectFailure::parse(c.text).sentence();
    // Prefixes cover several markers at once: "NEEDS_PASS" matches both the password and the
    // passphrase question, "HOSTKEY_" both host key causes. The last two entries catch raw fields
    // of a host key payload.
    for (const char* marker : {"NEEDS_PASS", "PASSWORD_REJECTED", "PASSPHRASE_REJECTED", "PPK_FORMAT", "HOSTKEY_",
                               "entry=", "line="})
        EXPECT_EQ(sentence.find(marker), std::string::npos) << c.name << ": " << sentence;
    for (const auto& fragment : c.fragments) EXPECT_NE(sentence.find(fragment), std::string::npos) << sentence;
}

INSTANTIATE_TEST_SUITE_P(
    Sentences, ConnectFailureSentenceTest,
    ::testing::Values(
        SentenceCase{"changed host key on the default file",
                     ConnectFailure::composeHostKey(Cause::HostKeyMismatch, changedKey()),
                     {"[db.lan]:2222", "SHA256:old", "SHA256:new", "line 7 of /home/a/.ssh/known_hosts",
                      "ssh-keygen -R \"[db.lan]:2222\""}},
        SentenceCase{"unknown old key and line",
                     ConnectFailure::composeHostKey(Cause::HostKeyMismatch, {"db.lan", "", "SHA256:new", "/k", 0}),
                     {"db.lan", "an unknown key", "SHA256:new", "/k holds", "ssh-keygen -R \"db.lan\" -f \"/k\""}},
        SentenceCase{"unverifiable host key",
                     ConnectFailure::composeHostKey(Cause::HostKeyCheckFailed, {"db.lan", "", "SHA256:new", "/k", 0}),
                     {"db.lan", "SHA256:new", "could not be checked against /k"}},
        SentenceCase{"rejected password", "PASSWORD_REJECTED:alice@db.lan",
                     {"The password for alice@db.lan was rejected by the server."}},
        SentenceCase{"PuTTY key", "PPK_FORMAT:/keys/Work.ppk", {"/keys/Work.ppk", "PPK", "OpenSSH"}},
        SentenceCase{"locked key", "NEEDS_PASSPHRASE:/keys/id", {"/keys/id", "passphrase"}},
        SentenceCase{"wrong passphrase", "PASSPHRASE_REJECTED:/keys/id", {"/keys/id", "passphrase does not unlock"}},
        SentenceCase{"plain sentence", "SSH: TCP connect failed to h:22", {"SSH: TCP connect failed to h:22"}}),
    [](const auto& info) {
        // Same renaming as in the first suite. Names need to be unique only within one suite, so
        // "PuTTY key" can appear in both tables.
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// What the log makes of each cause: a question for the user, a refused login, or a failed connection.
TEST(ConnectFailureTest, OutcomesTellQuestionsAndRefusalsFromFailures) {
    using Outcome = ConnectFailure::Outcome;
    // A secret that is still needed, or a key in the wrong format, is a question; a secret or
    // login that was turned down is a refusal. A changed host key counts as a failure, like a TCP
    // error.
    const std::pair<const char*, Outcome> cases[] = {
        {"NEEDS_PASSWORD:alice@db.lan", Outcome::Question},
        {"NEEDS_PASSPHRASE:/keys/id", Outcome::Question},
        {"PPK_FORMAT:/keys/Work.ppk", Outcome::Question},
        {"PASSWORD_REJECTED:alice@db.lan", Outcome::Refused},
        {"PASSPHRASE_REJECTED:/keys/id", Outcome::Refused},
        {"AUTH_FAILED:The server refused the key.", Outcome::Refused},
        {"HOSTKEY_MISMATCH:db.lan", Outcome::Failed},
        {"SSH: TCP connect failed to h:22", Outcome::Failed},
    };
    for (const auto& [text, outcome] : cases) EXPECT_EQ(ConnectFailure::parse(text).outcome(), outcome) << text;
}

} // namespace
} // namespace ovrin
