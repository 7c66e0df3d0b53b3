// The queue of work done behind the caller: in order, never waiting on
// itself when the caller collects after its submits, and a halt hands back
// the job that halted and all behind it, those not run untouched.
#include "restore/write_behind.h"

#include <gtest/gtest.h>

#include <atomic>

using backup::TWriteBehind;

namespace {

struct Job {
    int n = 0;
    bool ran = false;
    bool halt = false;
};

TEST(WriteBehind, RunsInOrderAndNeverWaitsOnItsOwnCaller)
{
    std::atomic<int> next{0};
    bool inOrder = true;
    TWriteBehind<Job> behind(
        [&](Job& j) {
            inOrder = inOrder && j.n == next.load();
            ++next;
            j.ran = true;
        },
        4, 1 << 20);
    int collected = 0;
    // Far more jobs than the queue holds, collected only now and then.
    for (int i = 0; i < 5000; ++i) {
        behind.Submit({i}, 100);
        if (i % 7 == 0)
            for (const Job& j : behind.Collect(false))
                EXPECT_EQ(j.n, collected++);
    }
    for (const Job& j : behind.Collect(true)) {
        EXPECT_TRUE(j.ran);
        EXPECT_EQ(j.n, collected++);
    }
    EXPECT_EQ(collected, 5000);
    EXPECT_TRUE(inOrder);
    EXPECT_TRUE(behind.Empty());
}

TEST(WriteBehind, AHaltHandsBackTheRestNotRun)
{
    TWriteBehind<Job> behind(
        [](Job& j) {
            j.ran = true;
            j.halt = j.n == 3;
        },
        64, 1 << 20);
    for (int i = 0; i < 10; ++i)
        behind.Submit({i}, 1);
    const std::vector<Job> back = behind.Collect(true);
    ASSERT_EQ(back.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(back[i].n, i);
        EXPECT_EQ(back[i].ran, i <= 3) << i;
    }
    // The thread goes on with what comes next.
    behind.Submit({20}, 1);
    const std::vector<Job> after = behind.Collect(true);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_TRUE(after[0].ran);
}

}  // namespace
