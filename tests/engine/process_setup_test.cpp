// What the programs settle at their start changes no time a restore gives
// back. Run in a child process: the setting is the process's own.
#include "codec/chunk_pipeline.h"
#include "platform/process_setup.h"
#include "platform/usable_cores.h"
#include "tree_util.h"

#include "platform/dos_time.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>
#include <sched.h>
#include <string>
#include <vector>

using namespace backup;

namespace {

// Times around the changes of summer time in most zones, and the ends of the range.
std::vector<std::optional<std::time_t>> Times()
{
    std::vector<std::optional<std::time_t>> times;
    for (const std::int32_t dos :
         {testutil::Dos(1980, 1, 1, 0, 0, 0), testutil::Dos(2021, 3, 28, 1, 30, 0), testutil::Dos(2021, 3, 28, 2, 30, 0),
          testutil::Dos(2021, 10, 31, 2, 30, 0), testutil::Dos(2021, 3, 14, 2, 30, 0), testutil::Dos(2021, 11, 7, 1, 30, 0),
          testutil::Dos(2107, 12, 31, 23, 59, 58)})
        times.push_back(DosToDateTime(dos));
    return times;
}

}  // namespace

TEST(ProcessSetup, TheZoneIsReadOnceAndGivesTheSameTimes)
{
    const auto run = [] {
        ::unsetenv("TZ");
        ::tzset();
        const auto before = Times();
        SetUpProcess();
        const char* tz = std::getenv("TZ");
        const bool ok = tz != nullptr && std::string(tz) == ":/etc/localtime" && Times() == before &&
                        DefaultThreads() == UsableCores();
        std::cerr << (ok ? "as before" : "changed") << std::endl;
        std::_Exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "as before");

    const auto kept = [] {
        ::setenv("TZ", "EST5EDT", 1);
        ::tzset();
        const auto before = Times();
        SetUpProcess();
        const bool ok = std::string(std::getenv("TZ")) == "EST5EDT" && Times() == before;
        std::cerr << (ok ? "kept" : "changed") << std::endl;
        std::_Exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(kept(), ::testing::ExitedWithCode(0), "kept");
}

// A process held to fewer cores than the machine has (taskset, a cpuset)
// starts as many workers as it may run, not one for every core.
TEST(ProcessSetup, EveryCoreMeansTheCoresTheProcessMayRunOn)
{
    const auto run = [] {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
            std::_Exit(2);
        int first = 0;
        while (!CPU_ISSET(first, &allowed))
            ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (::sched_setaffinity(0, sizeof one, &one) != 0)
            std::_Exit(2);
        SetUpProcess();
        const bool ok = UsableCores() == 1 && DefaultThreads() == 1;
        std::cerr << (ok ? "one core" : "more") << std::endl;
        std::_Exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "one core");
}
