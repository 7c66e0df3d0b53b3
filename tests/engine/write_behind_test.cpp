// The queue of work done behind the caller: in order, never waiting on
// itself when the caller collects after its submits, and a halt hands back
// the job that halted and all behind it, those not run untouched.
#include "restore/write_behind.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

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
        if (i % 7 == 0) {
            for (const Job& j : behind.Collect(false))
                EXPECT_EQ(j.n, collected++);
        }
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

struct Filed {
    int n = 0;
    int folder = 0;
    int ranOn = -1;   // the group's first job, as the settle saw it
    bool ran = false;
    bool settled = false;
    bool halt = false;
};

// Two threads, jobs of a folder together: each group runs whole on one
// thread while no other runs that folder, is settled before it goes back,
// and everything goes back in order.
TEST(WriteBehind, GroupsOfAFolderRunAloneAndSettleBeforeTheyGoBack)
{
    std::mutex mutex;
    std::map<int, int> busy;  // folder -> threads in it
    bool overlapped = false;
    using Behind = TWriteBehind<Filed>;
    Behind behind(
        [&](Filed& j) {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                overlapped = overlapped || busy[j.folder] > 0;
                ++busy[j.folder];
            }
            std::this_thread::yield();
            j.ran = true;
            const std::lock_guard<std::mutex> lock(mutex);
            --busy[j.folder];
        },
        64, 1 << 20, 2,
        Behind::TGrouping{[](const Filed& a, const Filed& b) { return a.folder == b.folder; },
                          [](const std::vector<Filed*>& group) {
                              for (Filed* j : group) {
                                  j->settled = j->ran && group.front()->folder == j->folder;
                                  j->ranOn = group.front()->n;
                              }
                          }});
    std::vector<Filed> back;
    for (int i = 0; i < 3000; ++i) {
        behind.Submit({i, (i / 7) % 5}, 10);
        for (Filed& j : behind.Collect(false))
            back.push_back(j);
    }
    for (Filed& j : behind.Collect(true))
        back.push_back(j);
    ASSERT_EQ(back.size(), 3000u);
    for (int i = 0; i < 3000; ++i) {
        EXPECT_EQ(back[i].n, i);
        EXPECT_TRUE(back[i].settled) << i;
        EXPECT_LE(back[i].n - back[i].ranOn, 15) << "a group is at most 16 jobs";
    }
    EXPECT_FALSE(overlapped);
}

// A settle that halts: nothing is taken after it, and no thread ran more
// than its window ahead of the oldest job not done.
TEST(WriteBehind, ASettleThatHaltsStopsBothThreads)
{
    using Behind = TWriteBehind<Filed>;
    std::atomic<int> runs{0};
    Behind behind([&](Filed& j) { j.ran = true; ++runs; }, 64, 1 << 20, 2,
                  Behind::TGrouping{[](const Filed& a, const Filed& b) { return a.folder == b.folder; },
                                    [](const std::vector<Filed*>& group) {
                                        for (Filed* j : group)
                                            j->halt = j->folder == 2;
                                    }});
    for (int i = 0; i < 150; ++i)
        behind.Submit({i, i / 10}, 1);
    const std::vector<Filed> back = behind.Collect(true);
    ASSERT_EQ(back.size(), 150u);
    // Before the halt, jobs ran, or no thread had taken them yet (one of
    // a folder in flight waits for it): the caller makes those itself.
    for (int i = 0; i < 20; ++i)
        EXPECT_FALSE(back[i].halt) << i;
    EXPECT_TRUE(back[20].ran && back[20].halt);
    // The window is half the queue from the first job not done (20 at most).
    for (int i = 20 + 64 / 2; i < 150; ++i)
        EXPECT_FALSE(back[i].ran) << i;
    EXPECT_TRUE(behind.Empty());
    behind.Submit({100, 9}, 1);
    EXPECT_TRUE(behind.Collect(true).at(0).ran);
}

}  // namespace
