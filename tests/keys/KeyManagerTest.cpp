/*
 * Makes real key pairs through KeyManager and KeyGenJob and reads keys back through the listing,
 * with ssh-keygen as the independent judge of pairs, sizes and fingerprints. Generation tests
 * write into a temporary folder, chosen either by pointing HOME at it or by setting the directory
 * in the options. Listing tests share a fixture that sets HOME before it builds the database and
 * the manager, then fill its .ssh folder by hand. The helpers at the top cut words out of key
 * lines and tool output and read file modes.
 */
#include "keys/KeyGen.h"
#include "keys/KeyManager.h"

#include "connections/ConnectionDb.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ovrin {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A shell would replace the two dollar signs with its process id and trip over the quote, so a
// passphrase that passed through one would no longer open the key.
const char* const kPassphrase = "pa$$w\"q";
// Run by a shell, this would create a file called pwned, which the test then looks for.
const char* const kComment = "x$(touch pwned)";

// Strips trailing LF and CR but no spaces or tabs, because those can belong to a key's comment.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Returns the whitespace-separated word at a zero-based index, or an empty string when the line
// has fewer words. For "256 SHA256:x me (ED25519)" index 1 gives "SHA256:x".
std::string field(const std::string& line, int index) {
    std::istringstream in(line);
    std::string word;
    for (int i = 0; i <= index; ++i)
        if (!(in >> word)) return {};
    return word;
}

// A path that cannot be examined gives 0, which fails a comparison with a real mode. The mask
// keeps the set-id and sticky bits too, so an unexpected one of those also shows up.
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Walks the whole tree and compares the last path component, so a folder of that name counts as
// well. The error_code overloads end the walk on an error instead of throwing.
bool anyFileNamed(const fs::path& root, const std::string& name) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->path().filename() == name) return true;
    return false;
}

// The generate form's key types, each made in-process into a temporary HOME and checked with the system's own tool:
// the private key opens with the passphrase and holds the public key of the .pub, and the listed fingerprint is
// the one ssh-keygen computes.
struct TypeRow {
    const char* label;
    KeyType type;
    // 0 for Ed25519, whose size is fixed.
    int bits;
    // The first word of the .pub line; for ECDSA it includes the curve, so it also tells the sizes
    // apart.
    const char* algorithm;
};

class KeyGenerationTypes : public ::testing::TestWithParam<TypeRow> {};

TEST_P(KeyGenerationTypes, WritesAPairTheSystemToolAccepts) {
    const TypeRow row = GetParam();
    TempDir home("ovrin-keygen");
    // The options leave the directory empty, so HOME decides where the pair goes and has to be set
    // before generate runs.
    test::ScopedEnv homeEnv("HOME", home.path().string());
    const fs::path work = home / "work";
    fs::create_directories(work);
    const fs::path oldCwd = fs::current_path();
    fs::current_path(work);  // a "touch pwned" run by a shell would land here or in the key folder

    test::CapturedLog log;
    KeyGenOptions options;
    options.type = row.type;
    options.bits = row.bits;
    options.comment = kComment;
    options.passphrase = kPassphrase;
    const std::string error = KeyManager::generate(options);
    // Restored before the assertion below, since a failing ASSERT leaves the test at once and
    // later tests would start in this test's temporary folder.
    fs::current_path(oldCwd);
    ASSERT_EQ(error, "") << row.label;

    const fs::path key = home / ".ssh" / KeyManager::defaultFileName(row.type);
    const fs::path pub = key.string() + ".pub";
    EXPECT_EQ(modeOf(key), 0600u);
    EXPECT_EQ(modeOf(pub), 0644u);
    // The test did not create this folder, so its mode is the one generate gave it.
    EXPECT_EQ(modeOf(home / ".ssh"), 0700u);

    const std::string pubLine = trimmed(test::readFile(pub));
    EXPECT_EQ(field(pubLine, 0), row.algorithm);
    // Compared as the tail of the line rather than by word, because the comment contains a space
    // and field would return only "x$(touch".
    EXPECT_EQ(pubLine.substr(pubLine.size() - std::string(kComment).size()), kComment);

    std::string derived;
    // With -y ssh-keygen computes the public key from the private file, so the passphrase has to
    // open that file first.
    ASSERT_EQ(test::runCommand({"ssh-keygen", "-y", "-P", kPassphrase, "-f", key.string()}, &derived), 0) << derived;
    EXPECT_EQ(field(derived, 0), row.algorithm);
    // Equal blobs show that the two files belong to one pair; the type alone would match for
    // unrelated keys.
    EXPECT_EQ(field(derived, 1), field(pubLine, 1));
    std::string wrong;
    // The counter-check: without it an unencrypted key, which needs no passphrase, could pass the
    // step above.
    EXPECT_NE(test::runCommand({"ssh-keygen", "-y", "-P", "not it", "-f", key.string()}, &wrong), 0);

    ConnectionDb db((home / "connections.db").string());
    KeyManager manager(db);
    const auto keys = manager.listKeys();
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].privateKeyPath, key.string());
    EXPECT_EQ(keys[0].type, row.type);
    EXPECT_EQ(keys[0].comment, kComment);
    std::string listed;
    ASSERT_EQ(test::runCommand({"ssh-keygen", "-lf", pub.string()}, &listed), 0);
    // ssh-keygen -l prints size, fingerprint, comment and type in that order, hence words 0 and 1.
    EXPECT_EQ(field(listed, 0), std::to_string(keys[0].bits));
    EXPECT_EQ(field(listed, 1), keys[0].fingerprint);

    // Searches from the temporary HOME down, which covers both the working folder and the key
    // folder.
    EXPECT_FALSE(anyFileNamed(home.path(), "pwned"));
    EXPECT_FALSE(log.contains("pa$$w"));
    EXPECT_FALSE(log.contains("touch"));
    EXPECT_EQ(log.count(spdlog::level::info, "KeyManager: Key generated at " + key.string()), 1);
}

// The label becomes part of the test's name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(FormRows, KeyGenerationTypes,
                         ::testing::Values(TypeRow{"Ed25519", KeyType::Ed25519, 0, "ssh-ed25519"},
                                           TypeRow{"Rsa2048", KeyType::Rsa, 2048, "ssh-rsa"},
                                           TypeRow{"Rsa4096", KeyType::Rsa, 4096, "ssh-rsa"},
                                           TypeRow{"Ecdsa256", KeyType::Ecdsa, 256, "ecdsa-sha2-nistp256"},
                                           TypeRow{"Ecdsa384", KeyType::Ecdsa, 384, "ecdsa-sha2-nistp384"},
                                           TypeRow{"Ecdsa521", KeyType::Ecdsa, 521, "ecdsa-sha2-nistp521"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(KeyGeneration, WithoutPassphraseTheKeyIsUnencrypted) {
    TempDir dir("ovrin-keygen");
    KeyGenOptions options;
    options.directory = dir.path().string();
    options.fileName = "plain";
    ASSERT_EQ(KeyManager::generate(options), "");
    std::string derived;
    // The empty passphrase is given on the command line so that ssh-keygen does not stop to ask
    // for one.
    EXPECT_EQ(test::runCommand({"ssh-keygen", "-y", "-P", "", "-f", (dir / "plain").string()}, &derived), 0)
        << derived;
    // No comment: the line is type and blob only.
    EXPECT_EQ(field(trimmed(test::readFile(dir / "plain.pub")), 2), "");
}

TEST(KeyGeneration, RefusesWithoutTouchingAnExistingFileOfThePair) {
    TempDir dir("ovrin-keygen");
    for (const char* existing : {"k", "k.pub"}) {
        SCOPED_TRACE(existing);
        // Clears what the previous round left, so that each round starts with just one file of the
        // pair; removing a missing file is not an error.
        fs::remove(dir / "k");
        fs::remove(dir / "k.pub");
        test::writeFile(dir / existing, "old contents\n");
        KeyGenOptions options;
        options.directory = dir.path().string();
        options.fileName = "k";
        // The message names the file that is in the way: k in the first round, k.pub in the
        // second.
        EXPECT_EQ(KeyManager::generate(options), "Key file already exists: " + (dir / existing).string());
        EXPECT_EQ(test::readFile(dir / existing), "old contents\n");
        const char* other = std::string(existing) == "k" ? "k.pub" : "k";
        // The refusal must come before any writing, or half a new pair would sit beside the old
        // file.
        EXPECT_FALSE(fs::exists(dir / other));
    }
}

TEST(KeyGeneration, RefusedOptionsExplainThemselves) {
    TempDir dir("ovrin-keygen");
    struct Case {
        KeyGenOptions options;
        std::string error;
    };
    // Builds options that differ only in the fields under test; the shared directory lets the loop
    // below check that nothing was written.
    auto with = [&](KeyType type, int bits, std::string comment, std::string passphrase = {}) {
        KeyGenOptions o;
        o.type = type;
        o.bits = bits;
        o.comment = std::move(comment);
        o.passphrase = std::move(passphrase);
        o.directory = dir.path().string();
        return o;
    };
    const std::string lineError =
        "The comment must be a single line: line breaks and NUL characters cannot be used in it";
    // The strings with an embedded NUL pass their length of 3, since a plain literal would end at
    // the NUL and arrive as one harmless letter.
    const Case cases[] = {
        {with(KeyType::Ed25519, 0, "a\nssh-rsa AAAA evil"), lineError},
        {with(KeyType::Ed25519, 0, "a\rb"), lineError},
        {with(KeyType::Ed25519, 0, std::string("a\0b", 3)), lineError},
        {with(KeyType::Ed25519, 0, "c", std::string("p\0q", 3)), "The passphrase cannot contain NUL characters"},
        {with(KeyType::Ecdsa, 300, "c"), "ECDSA keys must have 256, 384 or 521 bits"},
        {with(KeyType::Rsa, 1024, "c"), "RSA keys must have 2048 to 16384 bits"},
        {with(KeyType::Dsa, 0, "c"), "DSA keys are no longer generated; choose Ed25519, RSA or ECDSA"},
        {with(KeyType::Unknown, 0, "c"), "Unknown key type"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KeyManager::generate(c.options), c.error);
        // Checked after every case, so a file left by one refusal is pinned to the options that
        // caused it.
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

TEST(KeyGeneration, ADanglingLinkCountsAsAnExistingFile) {
    TempDir dir("ovrin-keygen");
    // A dangling symbolic link named like the .pub: writing through it would create a file elsewhere.
    fs::create_symlink(dir / "nowhere", dir / "k.pub");
    KeyGenOptions options;
    options.directory = dir.path().string();
    options.fileName = "k";
    EXPECT_EQ(KeyManager::generate(options), "Key file already exists: " + (dir / "k.pub").string());
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    // symlink_status looks at the name itself without following it, so even a dangling link called
    // k would be noticed here.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "k")));
}

TEST(KeyGenJob, RunsOnItsThreadAndCancelsAnRsaKeyAtOnce) {
    TempDir dir("ovrin-keygen");
    KeyGenOptions options;
    options.directory = dir.path().string();
    options.fileName = "job";
    {
        KeyGenJob job;
        // start only reports that the worker was launched; the outcome is read from state and
        // message once running turns false.
        ASSERT_TRUE(job.start(options));
        EXPECT_FALSE(job.start(options));  // one at a time
        ASSERT_TRUE(test::waitUntil([&] { return !job.running(); }));
        EXPECT_EQ(job.state(), KeyGenJob::State::Succeeded) << job.message();
        EXPECT_EQ(job.message(), "");
        EXPECT_EQ(job.targetPath(), (dir / "job").string());
        // Again into the same name: the worker reports the refusal.
        ASSERT_TRUE(job.start(options));
        ASSERT_TRUE(test::waitUntil([&] { return !job.running(); }));
        EXPECT_EQ(job.state(), KeyGenJob::State::Failed);
        EXPECT_EQ(job.message(), "Key file already exists: " + (dir / "job").string());
    }
    options.type = KeyType::Rsa;
    options.bits = 16384;  // minutes of work unless the cancel stops it
    options.fileName = "big";
    KeyGenJob job;
    ASSERT_TRUE(job.start(options));
    EXPECT_EQ(job.state(), KeyGenJob::State::Running);
    // The text is built from the options: the RSA type and 16384 bits.
    EXPECT_EQ(job.message(), "Generating RSA 16384 key...");
    const auto before = std::chrono::steady_clock::now();
    job.cancel();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    // No wait stands between cancel and this check, so cancel has to settle the final state before
    // it returns.
    EXPECT_EQ(job.state(), KeyGenJob::State::Failed);
    EXPECT_EQ(job.message(), "Key generation cancelled");
    // A cancelled run leaves neither file behind, so the same name can be used again.
    EXPECT_FALSE(fs::exists(dir / "big"));
    EXPECT_FALSE(fs::exists(dir / "big.pub"));
}

// --- listing ---

class KeyListing : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(ssh()); }
    fs::path ssh() const { return home.path() / ".ssh"; }
    void write(const std::string& name, const std::string& content) { test::writeFile(ssh() / name, content); }
    // Takes Unix seconds and converts them to the file clock, whose epoch may differ from the
    // system clock's.
    void setTime(const std::string& name, time_t seconds) {
        fs::last_write_time(ssh() / name, fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(seconds)));
    }

    // Members are built in this order and destroyed in reverse: HOME must point at the folder
    // before the manager is used, and the folder has to outlive the database inside it.
    TempDir home{"ovrin-keylist"};
    test::ScopedEnv homeEnv{"HOME", home.path().string()};
    ConnectionDb db{(home.path() / "connections.db").string()};
    KeyManager manager{db};
};

const char* const kEd25519Line =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl";

TEST_F(KeyListing, ListsKeyFilesNewestFirstAndOnlyThem) {
    write("id_ed25519", "private");
    write("id_ed25519.pub", std::string(kEd25519Line) + " me@host\n");
    write("id_rsa", "private");
    write("id_rsa.pub", std::string(kEd25519Line) + "\n");
    write("lone.pub", std::string(kEd25519Line) + "\n");
    // This name and known_hosts.pub are left out by exact spelling: Authorized_keys.pub below is
    // listed. The extension is case-sensitive too, so upper.PUB is not.
    write("authorized_keys.pub", std::string(kEd25519Line) + "\n");
    write("known_hosts.pub", std::string(kEd25519Line) + "\n");
    write("Authorized_keys.pub", std::string(kEd25519Line) + "\n");
    write("upper.PUB", std::string(kEd25519Line) + "\n");
    write("empty.pub", "\n");
    // The private file's time decides the order when there is one. id_ed25519 sorts by 1000, not
    // by the 5000 of its .pub, and id_rsa by 3000, not by 100, so id_rsa comes first, then
    // lone.pub with 2000.
    setTime("id_ed25519", 1000);
    setTime("id_ed25519.pub", 5000);
    setTime("id_rsa", 3000);
    setTime("id_rsa.pub", 100);
    setTime("lone.pub", 2000);
    setTime("Authorized_keys.pub", 10);

    // Things in the folder that are not readable key files: none may stop or hold the listing.
    ASSERT_EQ(::mkfifo((ssh() / "fifo.pub").c_str(), 0644), 0);
    fs::create_directory(ssh() / "dir.pub");
    // A link to itself, which the system refuses to resolve.
    fs::create_symlink("loop.pub", ssh() / "loop.pub");
    fs::create_symlink(ssh() / "missing", ssh() / "dangling.pub");
    // The "ssh-ed25519 " prefix and the ten extra letters push the first line past the limit, so
    // the file is skipped with a warning.
    write("huge.pub", "ssh-ed25519 " + std::string(KeyManager::kMaxPublicKeyLine + 10, 'A') + "\n");
    // A last line without a newline still counts as a complete key line.
    write("nolf.pub", std::string(kEd25519Line) + " tail");
    setTime("nolf.pub", 1);

    test::CapturedLog log;
    const auto keys = manager.listKeys();
    std::vector<std::string> names;
    for (const auto& k : keys) names.push_back(fs::path(k.publicKeyPath).filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"id_rsa.pub", "lone.pub", "id_ed25519.pub", "Authorized_keys.pub",
                                               "nolf.pub"}));
    EXPECT_EQ(keys[0].privateKeyPath, (ssh() / "id_rsa").string());
    EXPECT_EQ(keys[0].modified, 3000);
    EXPECT_EQ(keys[1].modified, 2000);  // no private file: the public one's time
    EXPECT_EQ(keys[2].comment, "me@host");
    EXPECT_EQ(keys[4].comment, "tail");
    EXPECT_EQ(log.count(spdlog::level::warn, "huge.pub: first line longer than 16 KiB"), 1);
}

TEST_F(KeyListing, AFolderThatCannotBeReadGivesAnEmptyListAndAWarning) {
    write("a.pub", std::string(kEd25519Line) + "\n");
    // Searchable but not readable: stat works, the listing itself fails. Root reads every folder, so the listing
    // runs in a child that gave up root.
    fs::permissions(home.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(ssh(), fs::perms::owner_write | fs::perms::owner_exec | fs::perms::group_exec |
                               fs::perms::others_exec);
    // The child works on its own copy of the manager and inherits HOME, so dropping its rights
    // leaves the parent's unchanged.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through ::_exit, so the fixture's destructors and the remaining tests run
    // in the parent alone.
    if (child == 0) {
        // The group has to change first, because a process that has given up root may no longer
        // change it. Exit code 3 keeps a failure here apart from a failed check, which gives 1.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        test::CapturedLog childLog;
        const auto keys = manager.listKeys();
        const bool warned = childLog.count(spdlog::level::warn, "KeyManager: Cannot read SSH directory") == 1;
        ::_exit(keys.empty() && warned ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Access comes back before the remaining assertions, so a failure there does not leave a
    // folder that cannot be cleaned up.
    fs::permissions(ssh(), fs::perms::owner_all);
    // The exit code means something only when the child ended by itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(KeyListing, AMissingFolderGivesAnEmptyListAndOneWarning) {
    fs::remove_all(ssh());
    test::CapturedLog log;
    EXPECT_TRUE(manager.listKeys().empty());
    EXPECT_EQ(log.count(spdlog::level::warn, "KeyManager: SSH directory not found: " + ssh().string()), 1);
    // A regular file in the folder's place gives the same warning as a missing folder, which
    // brings the count to 2.
    test::writeFile(ssh(), "a file, not a folder");
    EXPECT_TRUE(manager.listKeys().empty());
    EXPECT_EQ(log.count(spdlog::level::warn, "KeyManager: SSH directory not found: "), 2);
}

TEST_F(KeyListing, ReadsTypeSizeCommentAndFingerprint) {
    // 2048-bit RSA moduli stored with and without the leading zero byte.
    Bytes withZero, withoutZero;
    // An RSA key blob is a row of length-prefixed strings: the type name, the public exponent,
    // then the modulus.
    putSshString(withZero, "ssh-rsa");
    putSshString(withZero, Bytes{1, 0, 1});
    // One zero byte and 256 bytes of 0xab. The zero keeps the number positive, as the top bit of
    // 0xab is set, and it must not count: 256 * 8 = 2048 bits.
    Bytes modulus(257, 0xab);
    modulus[0] = 0;
    putSshString(withZero, modulus);
    putSshString(withoutZero, "ssh-rsa");
    putSshString(withoutZero, Bytes{1, 0, 1});
    // The top bit of 0x7b is clear, yet 2048 is expected, so the size follows from the count of
    // bytes and not from the highest set bit.
    putSshString(withoutZero, Bytes(256, 0x7b));
    // The name takes 4 + 7 bytes and the exponent 4 + 3, so byte 20 falls inside the length of the
    // modulus. No size can be read, but the Base64 is still valid and has a fingerprint.
    Bytes truncated(withZero.begin(), withZero.begin() + 20);
    struct Case {
        std::string line;
        KeyType type;
        int bits;
        std::string comment;
        bool fingerprint;
    };
    // Size and fingerprint are independent: a bare "ssh-ed25519" has 256 bits from its name but no
    // fingerprint, while an unknown ECDSA curve has a fingerprint but 0 bits. In the last case one
    // space separates the comment, and the second belongs to it.
    const Case cases[] = {
        {"ssh-rsa " + base64Encode(withZero) + " r", KeyType::Rsa, 2048, "r", true},
        {"ssh-rsa " + base64Encode(withoutZero), KeyType::Rsa, 2048, "", true},
        {"ssh-rsa " + base64Encode(truncated), KeyType::Rsa, 0, "", true},
        {"ssh-rsa !!notbase64!!", KeyType::Rsa, 0, "", false},
        {"ssh-ed25519", KeyType::Ed25519, 256, "", false},
        {"ecdsa-sha2-nistp384 AAAA", KeyType::Ecdsa, 384, "", true},
        {"ecdsa-sha2-other AAAA", KeyType::Ecdsa, 0, "", true},
        {"sk-ssh-ed25519@openssh.com AAAA", KeyType::Unknown, 0, "", true},
        {"ssh-dss AAAA c", KeyType::Dsa, 1024, "c", true},
        {std::string(kEd25519Line) + "  two spaces \t \r", KeyType::Ed25519, 256, " two spaces \t", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        write("k.pub", c.line + "\n");
        const KeyInfo info = KeyManager::readKeyInfo((ssh() / "k.pub").string());
        // The line keeps everything but its newline: the last case still ends in CR here, although
        // its comment does not.
        EXPECT_EQ(info.publicKey, c.line);
        EXPECT_EQ(info.type, c.type);
        EXPECT_EQ(info.bits, c.bits);
        EXPECT_EQ(info.comment, c.comment);
        if (c.fingerprint) {
            EXPECT_EQ(info.fingerprint.rfind("SHA256:", 0), 0u);
            // SHA-256 gives 32 bytes, which is 43 Base64 characters without padding, after the 7
            // of "SHA256:".
            EXPECT_EQ(info.fingerprint.size(), 7u + 43u);
        } else {
            EXPECT_EQ(info.fingerprint, "");
        }
    }
    std::string listed;
    write("k.pub", std::string(kEd25519Line) + "\n");
    ASSERT_EQ(test::runCommand({"ssh-keygen", "-lf", (ssh() / "k.pub").string()}, &listed), 0);
    EXPECT_EQ(field(listed, 1), KeyManager::readKeyInfo((ssh() / "k.pub").string()).fingerprint);
}

TEST_F(KeyListing, CountsTheProfilesThatPointAtAKey) {
    // No private file exists here; profiles are matched against the path without .pub all the
    // same.
    write("id_ed25519.pub", std::string(kEd25519Line) + "\n");
    auto profile = [&](const std::string& name, const std::string& keyPath) {
        ConnectionProfile p;
        p.name = name;
        p.hostname = "h";
        p.username = "u";
        p.keyPath = keyPath;
        return db.createProfile(p);
    };
    const int tilde = profile("tilde", "~/.ssh/id_ed25519");
    profile("other case", (ssh() / "ID_ED25519").string());
    profile("double slash", home.path().string() + "//.ssh/id_ed25519");
    const int full = profile("full", (ssh() / "id_ed25519").string());
    profile("none", "");
    const auto keys = manager.listKeys();
    ASSERT_EQ(keys.size(), 1u);
    // A leading tilde is expanded, then the path must agree as text: different case or a doubled
    // slash does not match.
    EXPECT_EQ(keys[0].usedBy, (std::vector<int32_t>{tilde, full}));
}

TEST(KeyManagerText, KeyFolderPublicLineAndNames) {
    {
        test::ScopedEnv home("HOME", std::nullopt);
        test::ScopedEnv profile("USERPROFILE", std::nullopt);
        // With neither variable set the folder is relative to the working directory.
        EXPECT_EQ(KeyManager::sshDir(), ".ssh");
        test::ScopedEnv profile2("USERPROFILE", "/p");
        EXPECT_EQ(KeyManager::sshDir(), "/p/.ssh");
    }
    {
        test::ScopedEnv home("HOME", "/h");
        EXPECT_EQ(KeyManager::sshDir(), "/h/.ssh");
        KeyGenOptions options;
        EXPECT_EQ(KeyManager::targetPath(options), "/h/.ssh/id_ed25519");
        options.type = KeyType::Ecdsa;
        // A tilde in the directory is expanded too, and the empty file name falls back to the
        // default of the type.
        options.directory = "~/keys";
        EXPECT_EQ(KeyManager::targetPath(options), "/h/keys/id_ecdsa");
        options.fileName = "mine";
        options.directory = "/k";
        EXPECT_EQ(KeyManager::targetPath(options), "/k/mine");
    }
    const Bytes blob{0, 0, 0, 1, 'x'};
    // The line break and the tab each become a space, so a comment cannot start a second line in
    // the file.
    EXPECT_EQ(KeyManager::publicKeyLine("ssh-x", blob, "a\nb\tc"), "ssh-x AAAAAXg= a b c");
    EXPECT_EQ(KeyManager::publicKeyLine("ssh-x", blob, ""), "ssh-x AAAAAXg=");
    // Without a type or a blob there is no usable line, so the result is empty rather than half a
    // line.
    EXPECT_EQ(KeyManager::publicKeyLine("", blob, "c"), "");
    EXPECT_EQ(KeyManager::publicKeyLine("ssh-x", {}, "c"), "");
    EXPECT_EQ(KeyManager::fingerprint({}), "");
    // 9 names no enumerator, so this takes the fallback for values outside the enum.
    EXPECT_EQ(KeyManager::keyTypeName(static_cast<KeyType>(9)), "Unknown");
    EXPECT_EQ(KeyManager::keyTypeName(KeyType::Ecdsa), "ECDSA");
}

} // namespace
} // namespace ovrin
