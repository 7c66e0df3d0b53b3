// A list of small file-system tasks, one per item, shared with a helper
// thread.
//
// Some phases of a run are long lists of one to three system calls per item
// (a file's status before the totals, its archive attribute after the
// commit), done on the caller's thread while the other cores are idle. The
// caller takes the items in order from the front: an item the helper has
// done is just taken, one it has not begun is done by the caller itself.
// The helper works from the back, so the two meet once, near the middle,
// instead of running into each other at every item. The caller's thread
// still sees the results in order and alone decides what they mean, so the
// run's events and messages keep the order of one thread.
//
// A task must only touch its own item's result and should not throw (what a
// throwing task on the helper leaves is its result unset). Without a helper
// every task runs in Take, on the caller's thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace backup {

class TItemWork {
public:
    TItemWork(std::size_t count, std::function<void(std::size_t)> task, bool withHelper);
    // Waits for the item the helper is doing, if any; the rest are dropped.
    ~TItemWork();
    TItemWork(const TItemWork&) = delete;
    TItemWork& operator=(const TItemWork&) = delete;

    // Returns once item `index` is done, on whichever thread. In order from 0.
    void Take(std::size_t index);

private:
    enum class TState : unsigned char { Waiting, Running, Done };
    void Help();

    const std::size_t count_;
    const std::function<void(std::size_t)> task_;
    std::unique_ptr<TState[]> states_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool stop_ = false;
    std::thread helper_;
};

// Whether a list of `items` tasks is worth a helper thread when the run has
// `threads` threads (0: every core). A test's plan of failing file
// operations counts them in the order of one thread, so with a plan in place
// everything stays on the caller's thread.
bool WorthAHelper(std::size_t items, unsigned threads);

}  // namespace backup
