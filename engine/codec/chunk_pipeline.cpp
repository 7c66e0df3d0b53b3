#include "codec/chunk_pipeline.h"

#include "platform/sha256.h"
#include "platform/usable_cores.h"

#include <algorithm>
#include <atomic>

namespace backup {

namespace {

std::atomic<unsigned> gDefaultThreads{0};

}  // namespace

unsigned DefaultThreads()
{
    const unsigned set = gDefaultThreads.load();
    if (set != 0)
        return set;
    // Counted once: the system reads a file for it every time it is asked.
    static const unsigned cores = UsableCores();
    return cores;
}

void SetDefaultThreads(unsigned threads)
{
    gDefaultThreads = threads;
}

unsigned ResolveThreads(unsigned threads)
{
    return threads != 0 ? threads : DefaultThreads();
}

std::size_t MaxJobsInFlight(unsigned threads)
{
    const unsigned n = ResolveThreads(threads);
    // With 4 threads this gives 2 * 4 + 3 = 11; the cast comes first so that the product is not
    // taken in unsigned.
    return n <= 1 ? 1 : 2 * static_cast<std::size_t>(n) + 3;
}

TChunkEncoder& TWorkerCodec::Encoder(int zlibLevel)
{
    // A change of level replaces the encoder, which ends the life of a reference returned earlier.
    if (!encoder_ || encoder_->Level() != zlibLevel)
        encoder_ = std::make_unique<TChunkEncoder>(zlibLevel);
    return *encoder_;
}

TChunkDecoder& TWorkerCodec::Decoder()
{
    if (!decoder_)
        decoder_ = std::make_unique<TChunkDecoder>();
    return *decoder_;
}

void RunJob(TChunkJob& job, TWorkerCodec& codec)
{
    job.encoded = {};
    job.decoded = {};
    if (job.fill)
        job.fill(job);
    // Looked at only after fill, which may itself have set fault; the results cleared above then
    // stay empty.
    if (job.Faulty())
        return;
    try {
        if (job.kind == TJobKind::Encode)
            job.encoded = codec.Encoder(job.level).EncodeInto(job.input.data(), job.inputSize, job.output.data());
        else if (!job.Stored())
            job.decoded = codec.Decoder().Inflate(job.input.data(), job.inputSize, job.output.data());
    } catch (const std::bad_alloc&) {
        // A codec that could not be made: the job fails as a codec failure.
        job.encoded = {};
        job.decoded = {0, true, false};
    }
}

namespace {

void AddToDigest(const TChunkJob& job)
{
    if (job.kind == TJobKind::Encode)
        job.digest->Update(job.input.data(), job.inputSize);
    else
        job.digest->Update(job.Data(), job.Size());
}

}  // namespace

TDropJobsOnExit::~TDropJobsOnExit()
{
    pipeline_.Drop();
}

TChunkPipeline::TChunkPipeline(unsigned threads) : threads_(ResolveThreads(threads))
{
    if (threads_ <= 1)
        return;
    capacity_ = MaxJobsInFlight(threads_);
    // The caller's thread is one of them: it runs jobs while it waits for
    // the oldest, so that as many threads as asked for keep the cores busy
    // without one more taking turns with them.
    workers_.reserve(threads_ - 1);
    for (unsigned i = 1; i < threads_; ++i)
        workers_.emplace_back([this] { Work(); });
}

TChunkPipeline::~TChunkPipeline()
{
    Drop();
    {
        // stop_ is set under the mutex so that a worker about to sleep on work_ cannot miss the
        // wake.
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    work_.notify_all();
    for (std::thread& t : workers_)
        t.join();
}

// Called again before Submit, it clears and returns the same slot. kind, level and the buffers
// keep what the slot's last use left, so the caller has to set the ones it needs.
TChunkJob& TChunkPipeline::NewJob()
{
    if (filling_ == nullptr) {
        if (free_.empty()) {
            slots_.push_back(std::make_unique<TSlot>());
            free_.push_back(slots_.back().get());
        }
        filling_ = free_.back();
        free_.pop_back();
    }
    TChunkJob& job = filling_->job;
    job.inputSize = 0;
    job.length = 0;
    job.fault.clear();
    job.recordFault = TRecordFault::None;
    job.end = 0;
    job.digest = nullptr;
    job.fill = nullptr;
    return job;
}

void TChunkPipeline::Submit()
{
    TSlot* slot = filling_;
    filling_ = nullptr;
    order_.push_back(slot);
    TChunkJob& job = slot->job;
    const bool digest = job.digest != nullptr && !job.Faulty();
    const bool trivial = !job.fill && (job.Faulty() || job.Stored());
    if (workers_.empty()) {
        RunJob(job, inline_);
        if (digest)
            AddToDigest(job);
        slot->state = TState::Done;
        slot->digested = true;
        return;
    }
    if (trivial)
        RunJob(job, inline_);
    bool wake = false;
    {
        const std::lock_guard lock(mutex_);
        slot->state = trivial ? TState::Done : TState::Queued;
        if (!trivial)
            queue_.push_back(slot);
        slot->digested = !digest;
        if (digest)
            digests_.push_back(slot);
        // A sleeping worker is woken only for more work than the workers
        // awake will take: for many small files, waking one for every job
        // costs the caller more than the job, and with more workers than
        // the caller keeps busy they would sleep and wake at every file.
        // Nothing waits for long unseen: the caller runs what is queued
        // while it waits for the oldest.
        const std::size_t awake = workers_.size() - sleeping_;
        wake = sleeping_ > 0 && queue_.size() + (DigestWaiting() ? 1 : 0) > awake;
    }
    if (wake)
        work_.notify_one();
}

void TChunkPipeline::RunDigests(std::unique_lock<std::mutex>& lock)
{
    // A SHA-256 depends on the order of its bytes, so one thread at a time takes digests;
    // digesting_ keeps the others out while the mutex is released for the hashing.
    if (digesting_)
        return;
    digesting_ = true;
    // Stops at the first decode not yet done: with jobs 1 and 3 done and 2 still running, 1 is
    // added and 3 waits.
    while (!digests_.empty() && Digestible(digests_.front())) {
        TSlot* slot = digests_.front();
        digests_.pop_front();
        lock.unlock();
        AddToDigest(slot->job);
        lock.lock();
        slot->digested = true;
        done_.notify_all();
    }
    digesting_ = false;
    done_.notify_all();  // a Drop waits for this
}

TChunkJob& TChunkPipeline::Front()
{
    TSlot* slot = order_.front();
    if (!workers_.empty()) {
        std::unique_lock lock(mutex_);
        // Until the oldest job is done the caller runs queued ones itself,
        // oldest first (that is the one it waits for, when no worker has
        // begun it yet), and the digests waiting, rather than sleep.
        while (slot->state != TState::Done || !slot->digested) {
            if (DigestWaiting()) {
                RunDigests(lock);
            } else if (slot->state != TState::Done && !queue_.empty()) {
                TSlot* next = queue_.front();
                queue_.pop_front();
                next->state = TState::Running;
                lock.unlock();
                RunJob(next->job, inline_);
                lock.lock();
                next->state = TState::Done;
            } else {
                ++waitingDone_;
                done_.wait(lock);
                --waitingDone_;
            }
        }
    }
    return slot->job;
}

// After this NewJob may hand the same slot out again, so the reference from Front must no longer
// be used.
void TChunkPipeline::PopFront()
{
    free_.push_back(order_.front());
    order_.pop_front();
}

void TChunkPipeline::Drop()
{
    if (!workers_.empty()) {
        std::unique_lock lock(mutex_);
        for (TSlot* slot : queue_)
            slot->state = TState::Done;
        queue_.clear();
        for (TSlot* slot : digests_)
            slot->digested = true;
        digests_.clear();
        ++waitingDone_;
        done_.wait(lock, [this] {
            return !digesting_ &&
                   std::none_of(order_.begin(), order_.end(), [](TSlot* s) { return s->state == TState::Running; });
        });
        --waitingDone_;
    }
    free_.insert(free_.end(), order_.begin(), order_.end());
    order_.clear();
}

void TChunkPipeline::Work()
{
    TWorkerCodec codec;
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto workWaits = [this] { return stop_ || !queue_.empty() || DigestWaiting(); };
        if (!workWaits()) {
            ++sleeping_;
            work_.wait(lock, workWaits);
            --sleeping_;
        }
        if (stop_)
            return;
        if (DigestWaiting()) {
            RunDigests(lock);
            continue;
        }
        TSlot* slot = queue_.front();
        queue_.pop_front();
        slot->state = TState::Running;
        lock.unlock();
        RunJob(slot->job, codec);
        lock.lock();
        slot->state = TState::Done;
        if (waitingDone_ > 0)
            done_.notify_all();
    }
}

}  // namespace backup
