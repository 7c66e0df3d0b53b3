// The syncs of a file being written, on a thread of their own: started now
// and then on the way, and the one that ends the file.
//
// A sync stores what the system holds of a file and then has the device
// store it for good; after a large volume that takes a tenth of a second or
// more, all of it after the last byte is written. Syncing on the way, beside
// the writing, leaves the final sync only what came since the last one, and
// the final sync runs on the same thread while the caller keeps its host
// live.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace backup {

class TBackgroundSync {
public:
    TBackgroundSync() = default;
    // Waits for the sync in progress.
    ~TBackgroundSync();
    TBackgroundSync(const TBackgroundSync&) = delete;
    TBackgroundSync& operator=(const TBackgroundSync&) = delete;

    // Starts a sync of fd, unless one is still running. fd must stay open
    // until Finish.
    void Start(int fd);
    // Waits for the sync in progress and returns the first error any sync
    // since the last Finish met (the system's error number), else 0. The
    // system tells a failed sync only once, so a later sync of the same file
    // may well succeed: this error is the file's.
    int Finish();
    // Stores fd (a file or a folder) for good now and returns 0 or the
    // system's error number. With a pump the sync runs on the thread and the
    // pump runs at once and then every 20 ms until it is done.
    int Sync(int fd, const std::function<void()>& pump);

private:
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<int> error_{0};
};

}  // namespace backup
