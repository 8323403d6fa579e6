#pragma once

#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "maintenance/CrashReporter.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace ovrin::test {

// A configuration folder with the general settings and a reporter on it; crash files are written in the handler's
// format.
class ReporterFixture : public ::testing::Test {
protected:
    ReporterFixture() : settings_((dir_ / "settings.json").string(), nullptr) {
        settings_.addSection(makeGeneralSettings());
    }

    CrashReporter& reporter() {
        if (!reporter_) reporter_ = std::make_unique<CrashReporter>(settings_, dir_.path().string());
        return *reporter_;
    }
    std::filesystem::path crashDir() const { return dir_ / "crash"; }
    // The start-up's look at the crash folder, and the loop's turns until its frames are named and its report made.
    void checkPendingReports() {
        reporter().checkPendingReports();
        const bool named = waitUntil([&] {
            reporter().pollUpload();
            return !reporter().namingFrames();
        });
        ASSERT_TRUE(named) << "the crash files' frames were never named";
    }

    // A crash file of signal `signal`, its modification time `ageSeconds` in the past.
    std::filesystem::path writeCrash(const std::string& name, int signal = 11, int ageSeconds = 0) {
        std::filesystem::create_directories(crashDir());
        const std::filesystem::path path = crashDir() / name;
        writeFile(path, "{\"signal\": " + std::to_string(signal) +
                            ", \"timestamp\": 1700000000}\n---\n0  0x401000  crashHere\n1  0x401100  main\n");
        std::filesystem::last_write_time(
            path, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(ageSeconds));
        return path;
    }

    TempDir dir_{"ovrin-crash"};
    SettingsManager settings_;
    std::unique_ptr<CrashReporter> reporter_;
};

} // namespace ovrin::test
