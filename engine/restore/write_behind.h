// Jobs run behind the caller on a thread of their own, one at a time and in
// the order given: the restore makes, writes and names small files there
// while it reads and decodes the next ones.
//
// Jobs come back to the caller's thread in order, which tells what became of
// them. A job that sets its `halt` stops the thread: it and every job behind
// it come back with the next Collect, those behind it not run (the job
// tells), so that the caller decides on them as it would have without the
// thread.
// A job's run must not throw.
//
// Waking a thread costs more than a small job does, so the thread sleeps
// until a batch of jobs waits (or the caller waits for them), and the caller
// that finds the queue full sleeps until half of it was run.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace backup {

template <class TJob>
class TWriteBehind {
public:
    using TRun = std::function<void(TJob&)>;

    // At most maxJobs jobs, or maxBytes of them as Submit counts them,
    // wait to be run at a time; those run wait for Collect apart from that,
    // so a caller that collects after its submits never waits on itself.
    TWriteBehind(TRun run, std::size_t maxJobs, std::size_t maxBytes)
        : run_(std::move(run)), maxJobs_(maxJobs), maxBytes_(maxBytes), thread_([this] { Loop(); })
    {
    }
    // Jobs not run yet are dropped; the one running is finished first.
    ~TWriteBehind()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    TWriteBehind(const TWriteBehind&) = delete;
    TWriteBehind& operator=(const TWriteBehind&) = delete;

    // Waits while too much waits to be run, unless the thread halted.
    void Submit(TJob job, std::size_t bytes)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!halted_ && (Unrun() >= maxJobs_ || bytes_ >= maxBytes_)) {
            Wake();
            ++waiting_;
            room_.wait(lock, [&] { return halted_ || (Unrun() <= maxJobs_ / 2 && bytes_ < maxBytes_ / 2); });
            --waiting_;
        }
        slots_.push_back({std::move(job), bytes});
        bytes_ += bytes;
        if (Unrun() >= Batch() || bytes_ >= maxBytes_ / 2)
            Wake();
    }

    bool Empty() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return slots_.empty();
    }

    // The jobs run since the last call, in order, with all behind a halt.
    // all: waits first until every job was run or the thread halted.
    std::vector<TJob> Collect(bool all)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (all && !halted_ && ran_ < slots_.size()) {
            flush_ = true;
            Wake();
            ++waiting_;
            room_.wait(lock, [&] { return halted_ || ran_ == slots_.size(); });
            --waiting_;
            flush_ = false;
        }
        const std::size_t take = halted_ ? slots_.size() : ran_;
        std::vector<TJob> out;
        out.reserve(take);
        for (std::size_t i = 0; i < take; ++i) {
            out.push_back(std::move(slots_.front().job));
            bytes_ -= slots_.front().bytes;
            slots_.pop_front();
        }
        ran_ = halted_ ? 0 : ran_ - take;
        halted_ = false;
        lock.unlock();
        room_.notify_all();
        return out;
    }

private:
    struct TSlot {
        TJob job;
        std::size_t bytes;
    };

    std::size_t Unrun() const { return slots_.size() - ran_; }
    std::size_t Batch() const { return std::max<std::size_t>(1, maxJobs_ / 8); }
    // With the lock held.
    void Wake()
    {
        if (sleeping_)
            wake_.notify_one();
    }

    void Loop()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            // Awake, it runs what there is; asleep, it waits for a batch.
            if (stop_ || halted_ || Unrun() == 0) {
                sleeping_ = true;
                wake_.wait(lock, [&] {
                    return stop_ || (!halted_ && (Unrun() >= Batch() || (flush_ && Unrun() > 0) ||
                                                  (waiting_ > 0 && Unrun() > 0)));
                });
                sleeping_ = false;
            }
            if (stop_)
                return;
            // Slots before it may be taken meanwhile; a deque keeps this one where it is.
            TJob& job = slots_[ran_].job;
            lock.unlock();
            run_(job);
            lock.lock();
            bytes_ -= slots_[ran_].bytes;  // what it held was let go of
            slots_[ran_].bytes = 0;
            ++ran_;
            halted_ = job.halt;
            if (waiting_ > 0 && (halted_ || Unrun() == 0 || (!flush_ && Unrun() <= maxJobs_ / 2 && bytes_ < maxBytes_ / 2)))
                room_.notify_all();
        }
    }

    const TRun run_;
    const std::size_t maxJobs_;
    const std::size_t maxBytes_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;  // for the thread: a job, or the end
    std::condition_variable room_;  // for the caller: a job run, or room
    std::deque<TSlot> slots_;
    std::size_t ran_ = 0;  // of the slots, from the front
    std::size_t bytes_ = 0;  // of the slots not run yet
    bool halted_ = false;
    bool stop_ = false;
    bool sleeping_ = false;  // the thread waits on wake_
    bool flush_ = false;     // the caller waits for every job
    int waiting_ = 0;        // callers waiting on room_
    std::thread thread_;  // last: started once the rest is
};

}  // namespace backup
