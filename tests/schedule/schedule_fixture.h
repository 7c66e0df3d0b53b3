// A home of its own for each schedule test: the configuration and state
// folders in a scratch folder, local time in UTC, and small helpers to make
// sets and files.
#pragma once

#include "schedule_clock.h"
#include "test_util.h"

#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

class ScheduleFixture : public ::testing::Test {
protected:
    ScheduleFixture() { tzset(); }

    std::string P(const std::string& rel) const { return dir.file(rel); }
    void Text(const std::string& rel, const std::string& text) const
    {
        std::filesystem::create_directories(std::filesystem::path(P(rel)).parent_path());
        testutil::WriteFileBytes(P(rel), testutil::Bytes(text.begin(), text.end()));
    }
    // A set file of these entries (CR LF, as the dialog writes it).
    std::string MakeSet(const std::string& rel, const std::vector<std::string>& entries,
                        const std::string& title = "Nightly") const
    {
        std::string text = "[Title]\r\nTitle=" + title + "\r\n[Files]\r\n";
        for (std::size_t i = 0; i < entries.size(); ++i)
            text += std::to_string(i) + "=" + entries[i] + "\r\n";
        Text(rel, text);
        return P(rel);
    }
    static std::time_t At(const char* local) { return *backup::ParseLocalTime(local); }

    testutil::TempDir dir;
    testutil::ScopedEnv config{"XDG_CONFIG_HOME", dir.file("config")};
    testutil::ScopedEnv state{"XDG_STATE_HOME", dir.file("state")};
    testutil::ScopedEnv tz{"TZ", std::string("UTC0")};
    testutil::ScopedEnv clock{"BCK_NOW", std::nullopt};
};
