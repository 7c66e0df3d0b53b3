/*
 * Runs a list of indexed tasks from both ends: Take claims items on the caller's thread while Help
 * claims them from the last one down. A claim is the change from Waiting to Running under mutex_,
 * so the two threads never run the same item, and the lock is released while a task runs. The
 * destructor joins the helper, so whatever the task refers to must outlive the object.
 */
#include "backup/item_work.h"

#include "codec/chunk_pipeline.h"
#include "platform/fault_point.h"

namespace backup {

namespace {

// Below this a thread costs about what it saves.
constexpr std::size_t kMinItemsForHelper = 32;

}  // namespace

bool WorthAHelper(std::size_t items, unsigned threads)
{
    return items >= kMinItemsForHelper && ResolveThreads(threads) > 1 && !FaultHookInstalled();
}

TItemWork::TItemWork(std::size_t count, std::function<void(std::size_t)> task, bool withHelper)
    : count_(count), task_(std::move(task)), states_(std::make_unique<TState[]>(count))
{
    for (std::size_t i = 0; i < count_; ++i)
        states_[i] = TState::Waiting;
    if (withHelper && count_ > 1)
        helper_ = std::thread([this] { Help(); });
}

TItemWork::~TItemWork()
{
    if (!helper_.joinable())
        return;
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    helper_.join();
}

void TItemWork::Take(std::size_t index)
{
    std::unique_lock lock(mutex_);
    TState& state = states_[index];
    if (state == TState::Waiting) {
        state = TState::Running;
        lock.unlock();
        task_(index);
        lock.lock();
        state = TState::Done;
    } else {
        done_.wait(lock, [&state] { return state == TState::Done; });
    }
}

void TItemWork::Help()
{
    std::unique_lock lock(mutex_);
    // Compares before it decrements, so the unsigned index ends cleanly after item 0: a count of 3
    // gives 2, 1, 0.
    for (std::size_t i = count_; i-- > 0 && !stop_;) {
        if (states_[i] != TState::Waiting)
            return;  // the caller has come this far: the rest are its
        states_[i] = TState::Running;
        lock.unlock();
        try {
            task_(i);
        } catch (...) {
            // Against the rule; the item's result stays unset.
        }
        lock.lock();
        // Set even after a throw, or a Take waiting for this item would never wake.
        states_[i] = TState::Done;
        done_.notify_all();
    }
}

}  // namespace backup
