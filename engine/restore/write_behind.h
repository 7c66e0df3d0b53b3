// Jobs run behind the caller on threads of their own: the restore makes,
// writes and names small files there while it reads and decodes the next
// ones.
//
// Jobs come back to the caller's thread in the order given, which tells what
// became of them, whatever order the threads ran them in. A job that sets its
// `halt` stops the threads from taking more: it and every job behind it come
// back with the next Collect (those no thread took not run: the job tells),
// so that the caller decides on them as it would have without the threads.
// With more than one thread, jobs behind the halt that another thread had
// taken by then are run all the same: no thread runs ahead of the oldest
// job not done by more than a window of half the queue.
// A job's run must not throw.
//
// Jobs that belong together (consecutive ones, as `together` says: files of
// one folder) run as a group on one thread, in order, and no other thread
// takes one of them meanwhile; `settle` then sees the group as a whole before
// any of it goes back, so that a check made once for the group (is the
// folder still where it was?) can undo what the group did. A thread left
// with nothing but jobs that belong with a group in flight waits for it.
//
// Waking a thread costs more than a small job does, so a thread sleeps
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
    using TTogether = std::function<bool(const TJob&, const TJob&)>;
    using TSettle = std::function<void(const std::vector<TJob*>& ran)>;

    struct TGrouping {
        TTogether together;  // none: every job is a group of its own
        TSettle settle;      // may set a job's halt; must not throw
    };

    // At most maxJobs jobs, or maxBytes of them as Submit counts them,
    // wait to be run at a time; those run wait for Collect apart from that,
    // so a caller that collects after its submits never waits on itself.
    TWriteBehind(TRun run, std::size_t maxJobs, std::size_t maxBytes, std::size_t threads = 1,
                 TGrouping grouping = {})
        : run_(std::move(run)),
          grouping_(std::move(grouping)),
          maxJobs_(maxJobs),
          maxBytes_(maxBytes),
          threadCount_(std::max<std::size_t>(threads, 1))
    {
        threads_.reserve(threadCount_);
        for (std::size_t i = 0; i < threadCount_; ++i)
            threads_.emplace_back([this] { Loop(); });
    }
    // Jobs not taken yet are dropped; the groups running are finished first.
    ~TWriteBehind()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }
    TWriteBehind(const TWriteBehind&) = delete;
    TWriteBehind& operator=(const TWriteBehind&) = delete;

    // Waits while too much waits to be run, unless the threads halted.
    void Submit(TJob job, std::size_t bytes)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!halted_ && (Unrun() >= maxJobs_ || bytes_ >= maxBytes_)) {
            wake_.notify_all();
            ++waiting_;
            room_.wait(lock, [&] { return halted_ || HasRoom(); });
            --waiting_;
        }
        slots_.push_back({std::move(job), bytes, TState::Waiting});
        bytes_ += bytes;
        ++untaken_;
        if (sleeping_ > 0 && (untaken_ >= Batch() || bytes_ >= maxBytes_ / 2) && Takeable() != slots_.size())
            wake_.notify_one();
    }

    bool Empty() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return slots_.empty();
    }

    // The jobs run since the last call, in order, with all behind a halt.
    // all: waits first until every job was run or the threads halted.
    std::vector<TJob> Collect(bool all)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if ((all && !halted_ && ready_ < slots_.size()) || (halted_ && busy_ > 0)) {
            flush_ = all;
            wake_.notify_all();
            ++waiting_;
            room_.wait(lock, [&] { return halted_ ? busy_ == 0 : (!all || ready_ == slots_.size()); });
            --waiting_;
            flush_ = false;
        }
        const std::size_t take = halted_ ? slots_.size() : ready_;
        base_ += take;
        std::vector<TJob> out;
        out.reserve(take);
        for (std::size_t i = 0; i < take; ++i) {
            out.push_back(std::move(slots_.front().job));
            bytes_ -= slots_.front().bytes;
            if (slots_.front().state == TState::Waiting)
                --untaken_;
            slots_.pop_front();
        }
        ready_ -= std::min(ready_, take);
        halted_ = false;
        lock.unlock();
        room_.notify_all();
        return out;
    }

private:
    enum class TState { Waiting, Taken, Done };
    struct TSlot {
        TJob job;
        std::size_t bytes;  // what Submit counted, until the job ran
        TState state;
    };

    std::size_t Unrun() const { return slots_.size() - ready_; }
    bool HasRoom() const { return Unrun() <= maxJobs_ / 2 && bytes_ < maxBytes_ / 2; }
    std::size_t Batch() const { return std::max<std::size_t>(1, maxJobs_ / 8); }
    std::size_t GroupMax() const { return std::clamp<std::size_t>(maxJobs_ / 4, 1, 16); }
    bool Together(const TJob& a, const TJob& b) const { return grouping_.together && grouping_.together(a, b); }

    // No job further than this behind the first one not done is taken, so
    // that a halt finds at most this many run behind it; half the queue
    // leaves a thread room to go on while another is slow in a folder.
    std::size_t Window() const { return std::max(GroupMax() * threadCount_, maxJobs_ / 2); }
    std::size_t WindowEnd() const { return std::min(slots_.size(), ready_ + Window()); }

    // With the lock held: the first job no thread took that belongs with
    // no group in flight; slots_.size() when there is none.
    std::size_t Takeable() const
    {
        if (halted_ || untaken_ == 0)
            return slots_.size();
        for (std::size_t i = ready_; i < WindowEnd(); ++i) {
            if (slots_[i].state != TState::Waiting)
                continue;
            const bool free = std::none_of(inFlight_.begin(), inFlight_.end(),
                                           [&](const TJob* first) { return Together(*first, slots_[i].job); });
            if (free)
                return i;
        }
        return slots_.size();
    }

    void Loop()
    {
        std::vector<std::size_t> group;  // by number since the first submit
        std::vector<TJob*> ran;           // a deque keeps them where they are
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            // Awake, it takes what there is; asleep, it waits for a batch.
            std::size_t first = Takeable();
            if (!stop_ && first == slots_.size()) {
                ++sleeping_;
                wake_.wait(lock, [&] {
                    if (stop_)
                        return true;
                    const bool wanted = untaken_ >= Batch() || flush_ || waiting_ > 0 || bytes_ >= maxBytes_ / 2;
                    return wanted && (first = Takeable()) != slots_.size();
                });
                --sleeping_;
            }
            if (stop_)
                return;

            // The group: this job and those right behind it that belong with it.
            group.assign(1, base_ + first);
            for (std::size_t i = first + 1; i < WindowEnd() && group.size() < GroupMax(); ++i) {
                if (slots_[i].state != TState::Waiting || !Together(slots_[first].job, slots_[i].job))
                    break;
                group.push_back(base_ + i);
            }
            ran.clear();
            for (std::size_t n : group) {
                slots_[n - base_].state = TState::Taken;
                ran.push_back(&slots_[n - base_].job);
            }
            untaken_ -= group.size();
            inFlight_.push_back(ran.front());
            ++busy_;
            if (sleeping_ > 0 && untaken_ >= Batch() && Takeable() != slots_.size())
                wake_.notify_one();  // more waits than this thread took
            lock.unlock();

            std::size_t done = 0;
            while (done < ran.size()) {
                run_(*ran[done]);
                if (ran[done++]->halt)
                    break;
            }
            ran.resize(done);
            if (ran.back()->halt) {
                // No thread takes more from here: what runs finishes.
                const std::lock_guard<std::mutex> halting(mutex_);
                halted_ = true;
            }
            if (grouping_.settle)
                grouping_.settle(ran);
            const bool halt = std::any_of(ran.begin(), ran.end(), [](const TJob* j) { return j->halt; });

            // Only done slots leave the deque, so the group's are all there.
            lock.lock();
            inFlight_.erase(std::find(inFlight_.begin(), inFlight_.end(), &slots_[group.front() - base_].job));
            --busy_;
            for (std::size_t i = 0; i < group.size(); ++i) {
                TSlot& slot = slots_[group[i] - base_];
                if (i < done) {
                    bytes_ -= slot.bytes;  // what it held was let go of
                    slot.bytes = 0;
                    slot.state = TState::Done;
                } else {
                    slot.state = TState::Waiting;  // behind a halt: handed back not run
                    ++untaken_;
                }
            }
            while (ready_ < slots_.size() && slots_[ready_].state == TState::Done)
                ++ready_;
            halted_ = halted_ || halt;
            if (waiting_ > 0 && (halted_ || HasRoom() || ready_ == slots_.size()))
                room_.notify_all();
        }
    }

    const TRun run_;
    const TGrouping grouping_;
    const std::size_t maxJobs_;
    const std::size_t maxBytes_;
    const std::size_t threadCount_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;  // for the threads: a job, or the end
    std::condition_variable room_;  // for the caller: jobs run, or room
    std::deque<TSlot> slots_;
    std::vector<const TJob*> inFlight_;  // the first job of each group running
    std::size_t base_ = 0;    // slots Collect took so far
    std::size_t ready_ = 0;   // slots done from the front: what Collect hands back
    std::size_t untaken_ = 0;  // slots no thread took
    std::size_t bytes_ = 0;    // of the slots not run yet
    std::size_t busy_ = 0;     // groups running
    bool halted_ = false;
    bool stop_ = false;
    std::size_t sleeping_ = 0;  // threads waiting on wake_
    bool flush_ = false;        // the caller waits for every job
    int waiting_ = 0;           // callers waiting on room_
    std::vector<std::thread> threads_;  // last: started once the rest is
};

}  // namespace backup
