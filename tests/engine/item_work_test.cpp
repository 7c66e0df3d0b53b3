// Items shared between the caller and a helper thread: each is done exactly
// once, and Take returns only when it is done.
#include "backup/item_work.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace backup;

TEST(ItemWork, EveryItemIsDoneOnceBeforeItIsTaken)
{
    for (const bool helper : {false, true}) {
        for (const std::size_t count : {0u, 1u, 2u, 3u, 5'000u}) {
            SCOPED_TRACE(testing::Message() << "helper " << helper << ", " << count << " items");
            std::unique_ptr<std::atomic<int>[]> runs(new std::atomic<int>[count]());
            std::vector<std::size_t> seen(count, 0);
            {
                TItemWork work(
                    count, [&](std::size_t i) { seen[i] = i + 1, ++runs[i]; }, helper);
                for (std::size_t i = 0; i < count; ++i) {
                    work.Take(i);
                    ASSERT_EQ(seen[i], i + 1) << "item " << i << " taken before it was done";
                }
            }
            for (std::size_t i = 0; i < count; ++i)
                ASSERT_EQ(runs[i].load(), 1) << "item " << i;
        }
    }
}

TEST(ItemWork, LeavingEarlyWaitsOnlyForTheItemInHand)
{
    // A run cancelled after a few items: the rest may or may not have been
    // done by the helper, none twice, and nothing runs after the end.
    constexpr std::size_t count = 10'000;
    std::unique_ptr<std::atomic<int>[]> runs(new std::atomic<int>[count]());
    std::atomic<bool> ended{false};
    std::atomic<bool> ranAfterEnd{false};
    {
        TItemWork work(
            count,
            [&](std::size_t i) {
                if (ended)
                    ranAfterEnd = true;
                ++runs[i];
            },
            true);
        for (std::size_t i = 0; i < 10; ++i)
            work.Take(i);
    }
    ended = true;
    for (std::size_t i = 0; i < count; ++i)
        ASSERT_LE(runs[i].load(), 1) << "item " << i;
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_EQ(runs[i].load(), 1);
    EXPECT_FALSE(ranAfterEnd);
}
