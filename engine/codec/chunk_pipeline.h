// Chunks encoded and decoded on worker threads, taken back in order.
//
// The caller's thread fills a job (a chunk read from a source, or a record
// read from an archive), submits it, and later takes the oldest job back once
// a worker is done with it; everything the host sees (the archive's bytes,
// the counters, the events) stays on the caller's thread, in the order of one
// thread. Every job is a pure function of its input and a worker's codec, so
// the result does not depend on which worker ran it or on how many there are.
// With N threads there are N - 1 workers, and the caller's thread runs queued
// jobs while it waits for the oldest. At most 2 x N + 3 jobs are in flight,
// so memory stays bounded. With one thread there are no workers: a job is
// run as it is submitted.
//
// A job may also carry a digest to add its input to. Digests are taken one
// job at a time in the order the jobs were submitted, by whichever thread is
// free, while other jobs are encoded: a file's checksum costs its reader no
// time of its own. A job is handed back only once it is in its digest.
#pragma once

#include "format/archive_format.h"
#include "codec/chunk_codec.h"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace backup {

class TSha256;

// The threads a Threads value of 0 stands for: every core the process may
// run on (UsableCores), unless the process set another default.
unsigned DefaultThreads();
void SetDefaultThreads(unsigned threads);
unsigned ResolveThreads(unsigned threads);
// The most jobs in flight with that many threads (0: the default): a source
// is read at most that many chunks ahead of what is written.
std::size_t MaxJobsInFlight(unsigned threads);

enum class TJobKind { Encode, Decode };

// What reading a record into a job ran into; the job is not run then.
enum class TRecordFault {
    None,
    BadLength,  // |length| over one chunk: damage, nothing of it was read
    CutShort,   // the data end (or fail) inside the record; fault holds the read error, if any
};

// One chunk on its way: it owns its input and its output record.
struct TChunkJob {
    TJobKind kind = TJobKind::Encode;
    int level = 1;                 // Encode: the zlib level
    std::int32_t length = 0;       // Decode: the record's length field
    std::size_t inputSize = 0;
    // Source bytes, or a record's payload and the length field after it.
    std::array<std::uint8_t, kMaxChunkRecord> input{};
    std::array<std::uint8_t, kMaxChunkRecord> output{};  // the record, or the decoded bytes

    TEncodedChunk encoded;  // Encode: record points into output
    TDecodedChunk decoded;  // Decode of a compressed payload

    // Noted by the caller's thread as it filled the job, for when it takes
    // it back: why a source failed or ran short, or a record could not be read.
    std::string fault;
    TRecordFault recordFault = TRecordFault::None;
    std::int64_t end = 0;  // Decode: where the record ends, from the segment's first length
    // Given the chunk's bytes in submission order (Encode: the input; Decode:
    // Data() once decoded), unless the job is faulty; it must outlive the job.
    TSha256* digest = nullptr;
    // Encode: fills the input (and inputSize, or fault) on the thread that
    // runs the job, before it is encoded: a small file read there costs the
    // caller's thread nothing. Such a job takes no digest in order.
    std::function<void(TChunkJob&)> fill;

    bool Faulty() const { return !fault.empty() || recordFault != TRecordFault::None; }
    bool Stored() const { return kind == TJobKind::Decode && length < 0; }
    // Decode: the chunk's bytes (a stored payload as it is).
    const std::uint8_t* Data() const { return Stored() ? input.data() : output.data(); }
    std::size_t Size() const { return Stored() ? inputSize : decoded.size; }
};

// Drops the jobs still in flight when a run of them ends, however it ends.
class TDropJobsOnExit {
public:
    explicit TDropJobsOnExit(class TChunkPipeline& pipeline) : pipeline_(pipeline) {}
    ~TDropJobsOnExit();
    TDropJobsOnExit(const TDropJobsOnExit&) = delete;
    TDropJobsOnExit& operator=(const TDropJobsOnExit&) = delete;

private:
    TChunkPipeline& pipeline_;
};

// The codec a worker keeps for all its jobs.
class TWorkerCodec {
public:
    TChunkEncoder& Encoder(int zlibLevel);
    TChunkDecoder& Decoder();

private:
    std::unique_ptr<TChunkEncoder> encoder_;
    std::unique_ptr<TChunkDecoder> decoder_;
};

// Encodes or decodes the job's input into its output.
void RunJob(TChunkJob& job, TWorkerCodec& codec);

class TChunkPipeline {
public:
    // threads: 0 for every core; 1 runs each job on the caller's thread.
    // The caller's thread counts as one of them.
    explicit TChunkPipeline(unsigned threads);
    ~TChunkPipeline();
    TChunkPipeline(const TChunkPipeline&) = delete;
    TChunkPipeline& operator=(const TChunkPipeline&) = delete;

    unsigned Threads() const { return threads_; }
    std::size_t Capacity() const { return capacity_; }
    bool Full() const { return order_.size() >= capacity_; }
    bool Empty() const { return order_.empty(); }

    // A cleared job to fill, then Submit it; only while not Full.
    TChunkJob& NewJob();
    void Submit();
    // The oldest job, once it is done; only while not Empty.
    TChunkJob& Front();
    void PopFront();
    // Forgets every job in flight (a cancel, a failure): waits only for
    // those a worker has begun.
    void Drop();

private:
    enum class TState { Queued, Running, Done };
    struct TSlot {
        TChunkJob job;
        TState state = TState::Done;
        bool digested = true;
    };
    void Work();
    // Adds the waiting inputs to their digests, oldest first, unless another
    // thread is at it; lock is held on entry and on return.
    void RunDigests(std::unique_lock<std::mutex>& lock);
    // A decoded chunk is digested once it is done, an input at once.
    static bool Digestible(const TSlot* slot) { return slot->job.kind == TJobKind::Encode || slot->state == TState::Done; }
    bool DigestWaiting() const { return !digesting_ && !digests_.empty() && Digestible(digests_.front()); }

    const unsigned threads_;
    std::size_t capacity_ = 1;
    std::vector<std::unique_ptr<TSlot>> slots_;
    std::vector<TSlot*> free_;
    std::deque<TSlot*> order_;  // submitted, oldest first
    TSlot* filling_ = nullptr;
    TWorkerCodec inline_;  // for one thread

    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_;
    std::deque<TSlot*> queue_;  // waiting for a worker
    std::deque<TSlot*> digests_;  // waiting for their digest, oldest first
    bool digesting_ = false;
    bool stop_ = false;
    std::size_t sleeping_ = 0;     // workers waiting for work
    std::size_t waitingDone_ = 0;  // threads waiting for a job done
    std::vector<std::thread> workers_;
};

}  // namespace backup
