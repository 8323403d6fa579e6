/*
 * Takes a portable install in a temporary folder through the stages of a self-update and checks
 * the tree after them. Staging unpacks a zip into a folder inside the install, applying exchanges
 * the staged entries with the installed ones and keeps a journal, and a later start or the marking
 * as good settles what the swap left. The fixture records the tree before a test touches it, so a
 * changed byte or mode, or a leftover file, shows as a difference from that record. Limits,
 * failures and cuts are injected through static switches that have to be set before the call they
 * affect and are reset afterwards. The last tests cover how installs are told apart and the
 * platform calls for exchanging paths and replacing the running program.
 */
#include "maintenance/SelfUpdate.h"

#include "app/platform/ExchangePaths.h"
#include "app/platform/ExecProgram.h"
#include "app/platform/SigV4Signer.h"
#include "tests/app/FileSizeLimit.h"
#include "tests/plugins/catalogue/ZipFixture.h"
#include "tests/support/Subprocess.h"
#include "tests/support/PrivateTmpfs.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ovrin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using http::sha256FileHex;
using http::sha256Hex;
using test::readFile;
using test::TempDir;
using test::writeFile;

// Every path below `dir` with what it is: a file's SHA-256 and mode, "dir" with its mode, or "other".
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    // Keyed by the path relative to `dir`, so a tree is described without its location. `dir`
    // itself gets no entry: a change to the mode of the top folder does not show.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string rel = fs::relative(e.path(), dir).string();
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        // The mask keeps the twelve permission bits and drops the file type. The number is written
        // in decimal, so 0755 reads "493" and 0644 reads "420" in the expectations below.
        const std::string mode = std::to_string(st.st_mode & 07777);
        // Links are asked about first because the two checks after this one follow them: a link to
        // a folder would otherwise be recorded as the folder itself.
        if (e.is_symlink()) out[rel] = "other";
        else if (e.is_directory()) out[rel] = "dir " + mode;
        else if (e.is_regular_file()) out[rel] = sha256FileHex(e.path().string()) + " " + mode;
        else out[rel] = "other";
    }
    return out;
}

// Looks at the install's top level alone, matching names that begin with the prefix (`rfind` at
// position 0). The order is that of the directory, which is unspecified, so compare the result as
// a whole only when at most one folder is expected.
std::vector<fs::path> stagingFolders(const fs::path& installDir) {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(installDir))
        if (e.path().filename().string().rfind(".ovrin-update-", 0) == 0) found.push_back(e.path());
    return found;
}

// `mode` is the full Unix mode word, type bits included: 0100644 is a regular file with 0644.
// Cases that need another type of entry write the json by hand.
json fileEntry(const std::string& name, const std::string& text, int mode = 0100644) {
    return {{"name", name}, {"text", text}, {"unix_mode", mode}};
}

// A portable install (the program, its assets, the portable marker, the user's data and one old entry the
// release does not carry) beside the archives of the test.
class SelfUpdateTest : public ::testing::Test {
protected:
    // The tree has to be complete before describeInstall, which looks for the program and the
    // assets beside it, and the snapshot comes last so that it holds everything a test may compare
    // with.
    void SetUp() override {
        fs::create_directories(install_ / "assets/fonts");
        fs::create_directories(install_ / "ovrin-data/sessions");
        writeFile(install_ / "ovrin", "#!/bin/sh\necho old\n");
        fs::permissions(install_ / "ovrin", fs::perms(0755));
        writeFile(install_ / "assets/theme.json", "{\"old\":true}");
        // The release made below carries no fonts, so this file shows whether `assets` is merged
        // with the release's folder or replaced whole.
        writeFile(install_ / "assets/fonts/mono.ttf", std::string(5000, 'f'));
        writeFile(install_ / "portable", "");
        writeFile(install_ / "ovrin-data/settings.json", "{\"user\":1}");
        writeFile(install_ / "ovrin-data/sessions/a.json", "[]");
        writeFile(install_ / "notes.txt", "kept");
        info_ = SelfUpdate::describeInstall((install_ / "ovrin").string());
        ASSERT_EQ(info_.kind, SelfUpdate::InstallKind::Portable);
        before_ = snapshot(install_);
    }
    // The switches are static and outlive the fixture, so a value left set would reach the next
    // test in the same process. This runs after a failed assertion too; 0 puts each one back to
    // its default.
    void TearDown() override {
        SelfUpdate::setUnpackLimitsForTesting(0, 0);
        SelfUpdate::failSwapStepForTesting(0);
        SelfUpdate::interruptSwapAfterForTesting(0);
    }

    // A release with a new program, new assets, a folder the install lacks, and entries that are the user's.
    void makeRelease(const std::string& top = "") {
        // Writes over the previous archive at the same path. `top` goes in front of each name, so
        // "ovrin-0.31/" wraps the whole release in one folder. The entries for `ovrin-data` and
        // `portable` differ from the installed ones on purpose: if applying took them, the user's
        // settings would change and the snapshot would show it.
        test::writeZip(archive_, {{"entries",
                                   {fileEntry(top + "ovrin", "#!/bin/sh\necho new\n", 0100755),
                                    fileEntry(top + "assets/theme.json", "{\"new\":true}"),
                                    fileEntry(top + "lib/helper.so", "helper", 0100750),
                                    fileEntry(top + "ovrin-data/settings.json", "{\"shipped\":1}"),
                                    fileEntry(top + "portable", "shipped")}}});
        info_.archivePath = archive_.string();
    }

    // The check is non-fatal because a fatal one cannot be used in a function that returns a
    // value. After a failure the caller gets whatever `stagingDir` holds, which is empty for the
    // refusals tested below.
    std::string stage() {
        const SelfUpdate::StageResult r = SelfUpdate::stageUpdate(info_);
        EXPECT_EQ(r.error, "");
        return r.stagingDir;
    }

    // Declared before `install_` and `archive_`, whose initialisers read it: members are built in
    // order of declaration. The archive lies beside the install, not in it, so rewriting it never
    // alters a snapshot of `install_`.
    TempDir root_{"ovrin-selfupdate"};
    fs::path install_ = root_ / "install";
    fs::path archive_ = root_ / "release.zip";
    SelfUpdate::InstallInfo info_;
    std::map<std::string, std::string> before_;
};

// --- unpacking ---------------------------------------------------------------------------------------------------

struct StageCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold no
    // spaces or punctuation.
    const char* name;
    json layout;           // for test::writeZip; null: the archive is not a zip at all
    const char* error;     // expected sentence, or its beginning when `prefixOnly`
    // Needed where the sentence goes on to name a path inside the staging folder, whose name
    // differs from run to run.
    bool prefixOnly = false;
    uint64_t maxBytes = 0;  // the unpacking cap for this case (0: the default)
};

// GoogleTest finds this by overload and prints the name for a parameter, where it would otherwise
// dump the struct's bytes.
void PrintTo(const StageCase& c, std::ostream* os) {
    *os << c.name;
}

// Joins the parameter to the fixture, so each archive meets an install and a baseline of its own.
class SelfUpdateStageTest : public SelfUpdateTest, public ::testing::WithParamInterface<StageCase> {};

// Refusing has three parts, checked in turn: the sentence for the user, an empty staging path, and
// a disk that looks as it did before.
TEST_P(SelfUpdateStageTest, RefusedArchivesLeaveNothingBehind) {
    const StageCase& c = GetParam();
    // The text begins with the signature of a zip's local file header, so looking at the first
    // four bytes would not be enough to turn it down.
    if (c.layout.is_null()) writeFile(archive_, "PK\x03\x04 not really a zip");
    else test::writeZip(archive_, c.layout);
    info_.archivePath = archive_.string();
    // Has to come before stageUpdate, which works under the cap. Most rows pass 0 and so run with
    // the default.
    SelfUpdate::setUnpackLimitsForTesting(c.maxBytes, 0);

    const SelfUpdate::StageResult r = SelfUpdate::stageUpdate(info_);

    if (c.prefixOnly) EXPECT_EQ(r.error.rfind(c.error, 0), 0u) << r.error;
    else EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.stagingDir, "");
    EXPECT_EQ(snapshot(install_), before_) << "the install changed or staging was left";
    // The snapshot covers the install alone. Listing the folder above it catches an entry whose
    // name climbed out of the install and was written beside it.
    std::set<std::string> top;
    for (const auto& e : fs::directory_iterator(root_.path())) top.insert(e.path().filename().string());
    EXPECT_EQ(top, (std::set<std::string>{"install", "release.zip"})) << "something was written outside staging";
}

// What follows in the message is a path through a staging folder with a varying name, so the
// beginning and the end of the sentence are compared separately.
const std::string kMissing = "Update archive does not contain ovrin -- expected it at: ";

// The rows with an unsafe entry also carry a valid `ovrin`, so the refusal cannot come from a
// missing program. Mode 0120777 makes an entry a symbolic link to /etc and 010644 a named pipe.
// Both bombs hold 16 << 20 = 16777216 zero bytes against a cap of 4 << 20 = 4194304. The second
// declares a size of 100, which fits the cap, so it can be refused only by counting the bytes that
// really come out.
INSTANTIATE_TEST_SUITE_P(
    Archives, SelfUpdateStageTest,
    ::testing::Values(
        StageCase{"NoProgram", {{"entries", {fileEntry("assets/theme.json", "{}"), fileEntry("lib/x", "")}}},
                  "Update archive does not contain ovrin -- expected it at: ", true},
        StageCase{"ParentEscape", {{"entries", {fileEntry("ovrin", "x"), fileEntry("../evil", "x")}}},
                  "Update archive holds an unsafe entry: ../evil"},
        StageCase{"DeepParentEscape", {{"entries", {fileEntry("ovrin", "x"), fileEntry("assets/../../evil", "x")}}},
                  "Update archive holds an unsafe entry: assets/../../evil"},
        StageCase{"AbsoluteName", {{"entries", {fileEntry("ovrin", "x"), fileEntry("/abs", "x")}}},
                  "Update archive holds an unsafe entry: /abs"},
        StageCase{"Backslashes", {{"entries", {fileEntry("ovrin", "x"), fileEntry("assets\\evil", "x")}}},
                  "Update archive holds an unsafe entry: assets\\evil"},
        StageCase{"SymlinkEntry",
                  {{"entries",
                    {fileEntry("ovrin", "x"),
                     {{"name", "assets"}, {"text", "/etc"}, {"unix_mode", 0120777}}}}},
                  "Update archive holds an unsafe entry: assets"},
        StageCase{"PipeEntry",
                  {{"entries",
                    {fileEntry("ovrin", "x"), {{"name", "assets/pipe"}, {"text", ""}, {"unix_mode", 010644}}}}},
                  "Update archive holds an unsafe entry: assets/pipe"},
        StageCase{"BombDeclared",
                  {{"entries", {fileEntry("ovrin", "x"), {{"name", "assets/zeros"}, {"zeros", 16 << 20}}}}},
                  "Update archive refused: Archive expands to more than 4 MiB", false, 4u << 20},
        StageCase{"BombUnderstated",
                  {{"entries",
                    {fileEntry("ovrin", "x"),
                     {{"name", "assets/zeros"}, {"zeros", 16 << 20}, {"declare_size", 100}}}}},
                  "Update archive refused: Archive expands to more than 4 MiB", false, 4u << 20},
        StageCase{"NotAZip", nullptr, "Failed to open update archive"}),
    [](const auto& info) { return std::string(info.param.name); });

// README stands beside `ovrin-0.31/`, so the archive has two entries at its top and the folder is
// not taken as a wrapper around the release.
TEST_F(SelfUpdateTest, MissingProgramNamesWhereItWasExpected) {
    test::writeZip(archive_, {{"entries", {fileEntry("ovrin-0.31/ovrin", "x"), fileEntry("README", "")}}});
    info_.archivePath = archive_.string();
    const std::string error = SelfUpdate::stageUpdate(info_).error;
    // Not unwrapped: the program was looked for at the archive's top level.
    ASSERT_EQ(error.rfind(kMissing + install_.string() + "/.ovrin-update-", 0), 0u) << error;
    // "/unpack/ovrin" is 7 + 6 = 13 characters long. The assertion before this has shown the
    // message to be longer than that, so the subtraction cannot wrap round.
    EXPECT_EQ(error.substr(error.size() - 13), "/unpack/ovrin");
    EXPECT_EQ(snapshot(install_), before_);
}

TEST_F(SelfUpdateTest, FlatAndSingleFolderArchivesStageTheSameRelease) {
    // Both rounds use the same install, so the second depends on the first having discarded its
    // staging folder.
    for (const std::string top : {"", "ovrin-0.31/"}) {
        SCOPED_TRACE("top folder '" + top + "'");
        makeRelease(top);
        const fs::path staging = stage();
        ASSERT_FALSE(staging.empty());
        // With staging inside the install, both sides of the later exchange are normally on one
        // file system, which a rename requires.
        EXPECT_EQ(staging.parent_path(), install_);
        EXPECT_EQ(fs::status(staging).permissions(), fs::perms::owner_all);  // mkdtemp's private folder
        const std::map<std::string, std::string> release = snapshot(staging / "release");
        // Five files and the three folders that hold them: `assets`, `lib` and `ovrin-data`. The
        // user's entries are therefore unpacked like the rest and are left out only when the
        // update is applied.
        ASSERT_EQ(release.size(), 8u);
        EXPECT_EQ(release.at("ovrin"), sha256Hex("#!/bin/sh\necho new\n") + " 493");  // 0755
        EXPECT_EQ(release.at("assets/theme.json"), sha256Hex("{\"new\":true}") + " 420");  // 0644
        EXPECT_EQ(release.at("lib"), "dir 493");
        // The archive says 0750 and the staged file has 0755 (7*64 + 5*8 + 5 = 493): an executable
        // entry gets the standard mode, not the exact bits it was packed with.
        EXPECT_EQ(release.at("lib/helper.so"), sha256Hex("helper") + " 493") << "executable in the archive";
        SelfUpdate::discardStaging(staging);
        EXPECT_EQ(snapshot(install_), before_);
    }
}

TEST_F(SelfUpdateTest, FullDiskWhileUnpackingIsAnExtractFailureWithTheInstallUntouched) {
    // 4 MiB of zeros, four times the limit set below. The archive is written before the limit is
    // in force, so the limit meets the unpacking and not the preparation.
    test::writeZip(archive_, {{"entries", {fileEntry("ovrin", "x"), {{"name", "assets/big.bin"}, {"zeros", 4 << 20}}}}});
    info_.archivePath = archive_.string();
    SelfUpdate::StageResult r;
    {
        // The braces end the limit before the checks run; `r` is declared outside them so that the
        // result outlives it.
        test::FileSizeLimit full(1 << 20);  // writes past 1 MiB fail with EFBIG, as on a full disk
        r = SelfUpdate::stageUpdate(info_);
    }
    // The last part is the system's own text for EFBIG, so the user learns which entry failed and
    // why.
    EXPECT_EQ(r.error, "Failed to extract: assets/big.bin: File too large");
    EXPECT_EQ(snapshot(install_), before_);
}

TEST_F(SelfUpdateTest, CancellingStopsTheUnpackingAndLeavesNothing) {
    makeRelease();
    // Set before the call, so the outcome does not depend on timing. Staging takes a pointer to
    // const: it reads the flag and leaves it to the caller to change.
    const std::atomic<bool> cancel{true};
    const SelfUpdate::StageResult r = SelfUpdate::stageUpdate(info_, &cancel);
    EXPECT_EQ(r.error, "Update cancelled");
    EXPECT_EQ(snapshot(install_), before_);
}

// The same on a real full file system: a 32 MiB tmpfs in a mount namespace of a child process (root only).
TEST_F(SelfUpdateTest, FullTmpfsWhileUnpackingIsAnExtractFailureWithTheInstallUntouched) {
    // This body runs twice. In the ordinary run there is no small file system, the pointer is null
    // and control goes to the last line, which runs the test again in a child; there the pointer
    // names the mounted folder and this branch does the work.
    if (const char* dir = test::smallTmpfsOfChild()) {
        // The child's half: the install lives on the small file system, the archive outside it.
        const fs::path small = dir;
        fs::copy(install_, small / "install", fs::copy_options::recursive);
        // 40 MiB that do not compress: the archive is not a bomb, the disk is simply too small.
        ASSERT_EQ(test::runCommand({"python3", "-c",
                                    "import os,zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n"
                                    "z.writestr('ovrin','x')\nz.writestr('assets/big.bin',os.urandom(40<<20))",
                                    archive_.string()}),
                  0);
        // The fixture's `info_` and `before_` belong to the install outside the small file system,
        // so the copy needs a description and a snapshot of its own.
        SelfUpdate::InstallInfo info = SelfUpdate::describeInstall((small / "install/ovrin").string());
        ASSERT_EQ(info.kind, SelfUpdate::InstallKind::Portable);
        info.archivePath = archive_.string();
        const auto before = snapshot(small / "install");
        const std::string error = SelfUpdate::stageUpdate(info).error;
        // ENOSPC from a file system that is really full, where the test with the size limit sees
        // EFBIG. 40 MiB of random bytes cannot fit in 32 MiB.
        EXPECT_EQ(error, "Failed to extract: assets/big.bin: No space left on device");
        EXPECT_EQ(snapshot(small / "install"), before);
        return;
    }
    // The pattern has to match this test's name. After a renaming that it no longer fits, the
    // child would not select the test.
    OVRIN_EXPECT_CHILD_PASSED_ON_SMALL_TMPFS("32m", "*FullTmpfsWhileUnpacking*");
}

// --- swapping ----------------------------------------------------------------------------------------------------

TEST_F(SelfUpdateTest, ApplyPutsTheReleaseInPlaceAndKeepsWhatItLacks) {
    makeRelease();
    const fs::path staging = stage();
    // The swap goes by top-level entry: `assets` and `ovrin` are exchanged with the installed
    // ones, `lib` is moved in because the install has none, and `portable` and `ovrin-data` are
    // passed over. An empty string means success.
    ASSERT_EQ(SelfUpdate::applyPortableUpdate(info_, staging), "");

    EXPECT_EQ(readFile(install_ / "ovrin"), "#!/bin/sh\necho new\n");
    EXPECT_EQ(fs::status(install_ / "ovrin").permissions(), fs::perms(0755));
    EXPECT_EQ(readFile(install_ / "assets/theme.json"), "{\"new\":true}");
    EXPECT_FALSE(fs::exists(install_ / "assets/fonts")) << "assets is the release's, whole";
    EXPECT_EQ(readFile(install_ / "lib/helper.so"), "helper");
    // The kept entries are compared by hash and mode. The release shipped its own text for
    // `portable` and for the settings, so an overwrite would show here.
    const auto after = snapshot(install_);
    for (const char* kept : {"portable", "ovrin-data", "ovrin-data/settings.json", "ovrin-data/sessions/a.json",
                             "notes.txt"})
        EXPECT_EQ(after.at(kept), before_.at(kept)) << kept;
    // The staging folder now holds the old release, which the caller discards.
    EXPECT_EQ(readFile(staging / "release/ovrin"), "#!/bin/sh\necho old\n");
    EXPECT_EQ(readFile(staging / "release/assets/fonts/mono.ttf"), std::string(5000, 'f'));
    SelfUpdate::discardStaging(staging);
    EXPECT_TRUE(stagingFolders(install_).empty());
    // A finished swap is not undone at the next start.
    const auto installed = snapshot(install_);
    SelfUpdate::recoverInterruptedUpdate(install_.string());
    EXPECT_EQ(snapshot(install_), installed);
}

// Follows a release through its whole trial: applied, started for the first time, marked good. The
// previous release has to stay on disk until the last step, since it is what a rollback would put
// back.
TEST_F(SelfUpdateTest, AFinishedSwapKeepsThePreviousReleaseUntilTheNewOneMarksItselfGood) {
    makeRelease();
    const fs::path finished = stage();
    ASSERT_EQ(SelfUpdate::applyPortableUpdate(info_, finished), "");
    // Staged from the same archive after the swap, so two staging folders exist and recovery has
    // to tell them apart by the journal.
    const fs::path unused = stage();  // staged, never applied: no journal
    ASSERT_FALSE(unused.empty());
    // The new release's first start: its trial; the leftover goes, the previous release stays.
    EXPECT_EQ(SelfUpdate::recoverInterruptedUpdate(install_.string()), SelfUpdate::Recovery::TryingNewRelease);
    // Equality with a one-element list proves both halves: the unused folder is gone and the
    // finished one is still there.
    EXPECT_EQ(stagingFolders(install_), std::vector<fs::path>{finished});
    EXPECT_EQ(readFile(finished / "release/ovrin"), "#!/bin/sh\necho old\n");
    EXPECT_EQ(readFile(install_ / "ovrin"), "#!/bin/sh\necho new\n");

    // Once the release is good, there is nothing to go back to and the kept folder is removed. The
    // recovery after this finds nothing to do and changes nothing.
    SelfUpdate::markRunningReleaseGood(install_.string());
    EXPECT_TRUE(stagingFolders(install_).empty());
    const auto installed = snapshot(install_);
    EXPECT_EQ(SelfUpdate::recoverInterruptedUpdate(install_.string()), SelfUpdate::Recovery::Nothing);
    EXPECT_EQ(snapshot(install_), installed);
    EXPECT_EQ(SelfUpdate::takeReturnedToPreviousNote(install_.string()), "");
}

// The release's program exits at once, never marking itself good: the next start puts the previous release back,
// byte for byte, and leaves the user a note, told once.
TEST_F(SelfUpdateTest, AReleaseWhoseProgramExitsAtOnceIsRolledBackAtTheNextStart) {
    // This release has no `lib`, so its swap consists of exchanges alone.
    test::writeZip(archive_, {{"entries",
                               {fileEntry("ovrin", "#!/bin/sh\nexit 3\n", 0100755),
                                fileEntry("assets/theme.json", "{\"new\":true}")}}});
    info_.archivePath = archive_.string();
    ASSERT_EQ(SelfUpdate::applyPortableUpdate(info_, stage()), "");
    // Its start: the trial is recorded, then the program ends before it could mark itself good.
    ASSERT_EQ(SelfUpdate::recoverInterruptedUpdate(install_.string()), SelfUpdate::Recovery::TryingNewRelease);
    EXPECT_EQ(test::runCommand({(install_ / "ovrin").string()}), 3);

    // The same call as at the first start, with another answer: the first recorded the trial, and
    // this one finds it recorded with no mark of a good release. Recovery must therefore run once
    // per start, since a second call within one start would count as a failed trial.
    EXPECT_EQ(SelfUpdate::recoverInterruptedUpdate(install_.string()), SelfUpdate::Recovery::ReturnedToPrevious);
    auto after = snapshot(install_);
    // The note for the user is the one permitted difference, so it is taken out of the copy before
    // comparing. The last comparison of the test needs no such step, because reading the note
    // removes its file.
    after.erase(".ovrin-returned-to-previous");
    EXPECT_EQ(after, before_);
    EXPECT_TRUE(stagingFolders(install_).empty());
    EXPECT_EQ(SelfUpdate::takeReturnedToPreviousNote(install_.string()),
              "The update installed last time stopped before it had run for half a minute, so Ovrin went back to the "
              "version you had.");
    EXPECT_EQ(SelfUpdate::takeReturnedToPreviousNote(install_.string()), "");
    EXPECT_EQ(SelfUpdate::recoverInterruptedUpdate(install_.string()), SelfUpdate::Recovery::Nothing);
    EXPECT_EQ(snapshot(install_), before_);
}

// The program that started a new release saw it end before it marked itself good: the previous release is put
// back there and then. Only a finished swap whose release is not good is undone; a swap cut short is the next
// start's, and a good release stays.
TEST_F(SelfUpdateTest, ThePreviousReleaseIsPutBackAtOnceWhenTheNewOneFailedItsStart) {
    // Three rounds on one install, each applying the same archive. The first two must end at the
    // original tree, or the round after them would start from the wrong one.
    makeRelease();
    ASSERT_EQ(SelfUpdate::applyPortableUpdate(info_, stage()), "");
    // No start has been recorded here, so a finished swap can be undone even before its trial
    // begins.
    EXPECT_EQ(SelfUpdate::returnToPreviousRelease(install_.string()), SelfUpdate::Recovery::ReturnedToPrevious);
    EXPECT_FALSE(SelfUpdate::takeReturnedToPreviousNote(install_.string()).empty());
    EXPECT_EQ(snapshot(install_), before_);
    EXPECT_EQ(SelfUpdate::returnToPreviousRelease(install_.string()), SelfUpdate::Recovery::Nothing);

    // Started once (its trial recorded) and then ended: undone all the same.
    ASSERT_EQ(SelfUpdate::applyPortableUpdate(info_, stage()), "");
    ASSERT_EQ(SelfUpdate::recoverInterruptedUpdate(install_.string()), SelfUpdate::Recovery::TryingNewRelease);
    EXPECT_EQ(SelfUpdate::returnToPreviousRelease(install_.string()), SelfUpdate::Recovery::ReturnedToPrevious);
    // Called for its effect: it removes the note's file, which would otherwise appear in the
    // snapshot that follows.
    SelfUpdate::takeReturnedToPreviousNote(install_.string());
    EXPECT_EQ(snapshot(install_), before_);

    // Marked good: kept.
    ASSERT_EQ(SelfUpdate::applyPortableUpdate(info_, stage()), "");
    ASSERT_EQ(SelfUpdate::recoverInterruptedUpdate(install_.string()), SelfUpdate::Recovery::TryingNewRelease);
    SelfUpdate::markRunningReleaseGood(install_.string());
    const auto installed = snapshot(install_);
    EXPECT_EQ(SelfUpdate::returnToPreviousRelease(install_.string()), SelfUpdate::Recovery::Nothing);
    EXPECT_EQ(snapshot(install_), installed);
}

TEST_F(SelfUpdateTest, ASwapCutShortIsLeftToTheNextStart) {
    makeRelease();
    const fs::path staging = stage();
    // Stops after the first step, with `assets` exchanged and `lib` and `ovrin` still to come, as
    // if the process had died there.
    SelfUpdate::interruptSwapAfterForTesting(1);
    SelfUpdate::applyPortableUpdate(info_, staging);
    // Taken of the half-swapped tree: returnToPreviousRelease has to leave exactly this state,
    // which the recovery after it then undoes.
    const auto cut = snapshot(install_);
    EXPECT_EQ(SelfUpdate::returnToPreviousRelease(install_.string()), SelfUpdate::Recovery::Nothing);
    EXPECT_EQ(snapshot(install_), cut);
    SelfUpdate::recoverInterruptedUpdate(install_.string());
    EXPECT_EQ(snapshot(install_), before_);
}

// The archive verified at download is the one unpacked: one replaced or changed since is refused untouched.
TEST_F(SelfUpdateTest, AnArchiveChangedSinceItWasVerifiedIsNotInstalled) {
    makeRelease();
    // Hashed before the archive is rewritten at the same path. The path tells nothing of the
    // change, so the digest is what gives it away.
    const std::string verified = sha256FileHex(archive_.string());
    test::writeZip(archive_, {{"entries", {fileEntry("ovrin", "#!/bin/sh\necho evil\n", 0100755)}}});
    const SelfUpdate::StageResult r = SelfUpdate::stageUpdate(info_, nullptr, verified);
    EXPECT_EQ(r.error, "The downloaded update is no longer the file that was verified, so it was not installed. "
                       "Check for updates again.");
    EXPECT_TRUE(r.stagingDir.empty());
    EXPECT_EQ(snapshot(install_), before_);

    makeRelease();
    // The counterpart: a matching digest lets the archive through, so the refusal above came from
    // the mismatch and not from passing a digest at all.
    const SelfUpdate::StageResult good = SelfUpdate::stageUpdate(info_, nullptr, sha256FileHex(archive_.string()));
    ASSERT_EQ(good.error, "");
    const fs::path staging = good.stagingDir;
    EXPECT_EQ(readFile(staging / "release/ovrin"), "#!/bin/sh\necho new\n");
}

// A swap cut short, by a failing exchange or by the process dying in the middle, gives back the old tree.
struct CutCase {
    const char* name;
    bool kill;  // else the step fails
    // Counted from 1, since 0 turns the switches off.
    int step;   // 1 assets, 2 lib (renamed in), 3 ovrin
};

void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}

class SelfUpdateCutTest : public SelfUpdateTest, public ::testing::WithParamInterface<CutCase> {};

// The two kinds of cut are undone in different places. When a step fails, the process is still
// alive and applyPortableUpdate takes back the finished steps itself: with step 3 failing,
// `assets` and `lib` are already in place and both have to go back. When the process dies, the
// journal is all that is left and the next start works from it.
TEST_P(SelfUpdateCutTest, TheOldTreeComesBackByteIdentical) {
    const CutCase& c = GetParam();
    makeRelease();
    const fs::path staging = stage();
    if (c.kill) SelfUpdate::interruptSwapAfterForTesting(c.step);
    else SelfUpdate::failSwapStepForTesting(c.step);

    const std::string error = SelfUpdate::applyPortableUpdate(info_, staging);

    if (c.kill) {
        // Without a journal recovery would treat the folder as an unused staging folder and
        // discard it, along with the old entries that had been moved there.
        ASSERT_TRUE(fs::exists(staging / "journal"));
        // The start that restores the files is told so: it may be the program the swap had put in place.
        EXPECT_EQ(SelfUpdate::recoverInterruptedUpdate(install_.string()), SelfUpdate::Recovery::Restored);
    } else {
        // Steps 1 and 3 are exchanges, so one beginning fits both failing rows. Step 2 is a rename
        // and has no failing row here.
        EXPECT_EQ(error.rfind("Failed to install the update: Could not exchange ", 0), 0u) << error;
        EXPECT_NE(error.find("The installed version was left as it was."), std::string::npos) << error;
        SelfUpdate::discardStaging(staging);
    }
    // Holds only if the staging folder is gone as well, since it lies inside the install.
    EXPECT_EQ(snapshot(install_), before_);
}

// In the last row all three steps are done but the swap was never marked as finished, so it is
// undone like any other cut and not given a trial.
INSTANTIATE_TEST_SUITE_P(Swaps, SelfUpdateCutTest,
                         ::testing::Values(CutCase{"FirstExchangeFails", false, 1},
                                           CutCase{"ThirdExchangeFails", false, 3},
                                           CutCase{"KilledAfterAssets", true, 1},
                                           CutCase{"KilledAfterRenameIn", true, 2},
                                           CutCase{"KilledBeforeTheEndMark", true, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SelfUpdateTest, RecoveryLeavesARecordedStepThatNeverRanAlone) {
    makeRelease();
    const fs::path staging = stage();
    SelfUpdate::interruptSwapAfterForTesting(1);
    SelfUpdate::applyPortableUpdate(info_, staging);
    // The journal names the next step, written just before the process died: its exchange never happened.
    struct stat st {};
    // `lib` is still in staging because the swap stopped after `assets`. Its real inode goes into
    // the journal, so the record is one a genuine run could have written and recovery has to see
    // for itself that the step did not happen.
    ASSERT_EQ(::lstat((staging / "release/lib").c_str(), &st), 0);
    std::ofstream(staging / "journal", std::ios::app) << "rename " << st.st_ino << " lib\n";
    ASSERT_EQ(::lstat((staging / "release/ovrin").c_str(), &st), 0);
    // Appended, so the true record of the `assets` step stays ahead of these. The last line names
    // a path outside the install and must not affect the result. The stream is a temporary and is
    // closed at the end of the statement, before recovery reads the journal.
    std::ofstream(staging / "journal", std::ios::app) << "exchange " << st.st_ino << " ovrin\n"
                                                      << "exchange 1 ../../etc\n";
    SelfUpdate::recoverInterruptedUpdate(install_.string());
    EXPECT_EQ(snapshot(install_), before_);
}

// --- install kinds -----------------------------------------------------------------------------------------------

TEST(SelfUpdateInstallKind, TellsPortableFromPackagedAndUnknown) {
    // Three layouts that differ in where the assets are: beside the program, under `share/ovrin`
    // next to `bin`, or nowhere.
    TempDir root("ovrin-kinds");
    fs::create_directories(root / "portable/assets");
    writeFile(root / "portable/ovrin", "");
    fs::create_directories(root / "usr/bin");
    fs::create_directories(root / "usr/share/ovrin/assets");
    writeFile(root / "usr/bin/ovrin", "");
    fs::create_directories(root / "bare");
    writeFile(root / "bare/ovrin", "");
    // The last three rows name no usable program: a file that is not there, a bare name without a
    // folder, and an empty path. They have to give Unsupported and not throw.
    const struct {
        std::string path;
        SelfUpdate::InstallKind kind;
    } cases[] = {
        {(root / "portable/ovrin").string(), SelfUpdate::InstallKind::Portable},
        {(root / "usr/bin/ovrin").string(), SelfUpdate::InstallKind::Packaged},
        {(root / "bare/ovrin").string(), SelfUpdate::InstallKind::Unsupported},
        {(root / "portable/missing").string(), SelfUpdate::InstallKind::Unsupported},
        {"ovrin", SelfUpdate::InstallKind::Unsupported},
        {"", SelfUpdate::InstallKind::Unsupported},
    };
    for (const auto& c : cases) EXPECT_EQ(SelfUpdate::describeInstall(c.path).kind, c.kind) << c.path;
    // The folder is filled in for a packaged install too; the refusal shown to the user names it.
    EXPECT_EQ(SelfUpdate::describeInstall((root / "usr/bin/ovrin").string()).installDir, (root / "usr/bin").string());

    // Describes the running test program, so the paths are compared with what the kernel reports
    // and the kind is left unchecked.
    const SelfUpdate::InstallInfo self = SelfUpdate::detectInstall();
    EXPECT_EQ(self.exePath, fs::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(self.installDir, fs::path(self.exePath).parent_path().string());
}

TEST(SelfUpdateInstallKind, AFolderThisAccountCannotChangeIsPackaged) {
    TempDir root("ovrin-readonly");
    fs::create_directories(root / "app/assets");
    writeFile(root / "app/ovrin", "");
    // The account used below has to be able to pass through this folder to reach `app`.
    fs::permissions(root.path(), fs::perms(0755));
    // The layout is that of a portable install, so the missing write permission alone decides the
    // kind.
    fs::permissions(root / "app", fs::perms(0555));
    const std::string exe = (root / "app/ovrin").string();
    if (::geteuid() != 0) {
        EXPECT_EQ(SelfUpdate::describeInstall(exe).kind, SelfUpdate::InstallKind::Packaged);
    } else {
        // Root may write anywhere: ask as an ordinary account, in a child.
        const pid_t child = ::fork();
        if (child == 0) {
            // The group is changed first, because after setuid the process no longer has the right
            // to do it. The kind travels back as the exit status, with 99 for a failed change of
            // account. `_exit` skips the destructors, so the child does not remove the parent's
            // temporary folder.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
            ::_exit(static_cast<int>(SelfUpdate::describeInstall(exe).kind));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(SelfUpdate::InstallKind::Packaged));
    }
    // Deleting the files in `app` needs write permission on it, so the mode is put back before the
    // temporary folder is cleaned up.
    fs::permissions(root / "app", fs::perms(0755));
}

TEST(SelfUpdateInstallKind, APackagedInstallIsNeverStaged) {
    TempDir root("ovrin-packaged");
    fs::create_directories(root / "usr/bin");
    fs::create_directories(root / "usr/share/ovrin/assets");
    writeFile(root / "usr/bin/ovrin", "");
    SelfUpdate::InstallInfo info = SelfUpdate::describeInstall((root / "usr/bin/ovrin").string());
    // The archive does not exist, so an attempt to open it would give a different error: the
    // sentence below shows that the kind of install is checked first.
    info.archivePath = (root / "missing.zip").string();
    const SelfUpdate::StageResult r = SelfUpdate::stageUpdate(info);
    EXPECT_EQ(r.error, "Ovrin is installed in " + (root / "usr/bin").string() +
                           ", which this account cannot change. Update it with your package manager or from the "
                           "download page.");
    // Applying refuses by itself with the same sentence, whatever folder it is given, and does not
    // rely on staging having refused before.
    EXPECT_EQ(SelfUpdate::applyPortableUpdate(info, (root / "usr/bin").string()), r.error);
    EXPECT_TRUE(stagingFolders(root / "usr/bin").empty());
}

// --- the platform calls ------------------------------------------------------------------------------------------

TEST(ExchangePaths, SwapsAFileWithAFolderAndSaysWhyItCannot) {
    TempDir dir("ovrin-exchange");
    writeFile(dir / "a", "file");
    fs::create_directories(dir / "b/inner");
    std::string error;
    // A plain rename cannot put a folder in the place of a file. The exchange can, and neither
    // name is missing in between.
    ASSERT_TRUE(exchangePaths((dir / "a").string(), (dir / "b").string(), &error)) << error;
    EXPECT_TRUE(fs::is_directory(dir / "a/inner"));
    EXPECT_EQ(readFile(dir / "b"), "file");

    // An exchange needs both paths to exist, which is why an entry new to the install is moved in
    // by the other call.
    EXPECT_FALSE(exchangePaths((dir / "a").string(), (dir / "none").string(), &error));
    EXPECT_EQ(error, "Could not exchange " + (dir / "a").string() + " with " + (dir / "none").string() +
                         ": No such file or directory");
    // `b` is there since the exchange above, and the move must refuse to replace it.
    EXPECT_FALSE(movePathNoReplace((dir / "a").string(), (dir / "b").string(), &error));
    EXPECT_EQ(error, "Could not move " + (dir / "a").string() + " to " + (dir / "b").string() + ": File exists");
}

TEST(ExecProgram, RunsTheProgramUnderTheSameProcessOrSaysWhyNot) {
    TempDir dir("ovrin-exec");
    fs::permissions(dir.path(), fs::perms(0777));
    const std::string out = (dir / "pid").string();
    // Held in strings because argv needs writable characters that live until the call. With `sh
    // -c`, the argument after the script becomes $0, so the script writes the shell's process id
    // and "first".
    std::string shell = "/bin/sh", flag = "-c", script = "echo $$ \"$0\" > " + out, arg0 = "first";
    char* argv[] = {shell.data(), flag.data(), script.data(), arg0.data(), nullptr};
    const pid_t child = ::fork();
    // execProgram comes back only when it fails. The child then leaves with 127 through `_exit`,
    // so it never carries on with the rest of the test.
    if (child == 0) {
        execProgram("/bin/sh", argv);
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The id the shell wrote is the one fork returned: a child 4321 gives "4321 first". A program
    // started as a further process would have written another number.
    EXPECT_EQ(readFile(out), std::to_string(child) + " first\n");

    // Called in the test's own process: with no such file there is nothing to replace it with, so
    // the call returns the reason and the test goes on.
    EXPECT_EQ(execProgram((dir / "missing").string(), argv),
              "Could not start " + (dir / "missing").string() + ": No such file or directory");
}

} // namespace
} // namespace ovrin
