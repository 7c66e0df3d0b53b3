/*
 * Runs at most one sync at a time on a single thread slot, and each method joins the previous
 * thread before reusing it. Errors from Start's syncs wait in error_ until Finish collects them,
 * while Sync returns its own result directly and leaves error_ alone.
 */
#include "platform/background_sync.h"

#include <cerrno>
#include <chrono>
#include <system_error>
#include <unistd.h>

namespace backup {

TBackgroundSync::~TBackgroundSync()
{
    if (thread_.joinable())
        thread_.join();
}

void TBackgroundSync::Start(int fd)
{
    if (running_)
        return;
    // A thread that has ended is still joinable, and assigning over it would terminate the
    // program.
    if (thread_.joinable())
        thread_.join();
    running_ = true;
    try {
        thread_ = std::thread([this, fd] {
            if (::fdatasync(fd) != 0) {
                int none = 0;
                error_.compare_exchange_strong(none, errno);
            }
            running_ = false;
        });
    } catch (const std::system_error&) {
        running_ = false;  // no thread to be had: the final sync does it all
    }
}

int TBackgroundSync::Finish()
{
    if (thread_.joinable())
        thread_.join();
    return error_.exchange(0);
}

int TBackgroundSync::Sync(int fd, const std::function<void()>& pump)
{
    if (thread_.joinable())
        thread_.join();
    const auto sync = [fd] { return ::fsync(fd) == 0 ? 0 : errno; };
    if (!pump)
        return sync();
    std::atomic<bool> done{false};
    int result = 0;
    try {
        running_ = true;
        thread_ = std::thread([&] {
            result = sync();
            running_ = false;
            done = true;
        });
    } catch (const std::system_error&) {
        running_ = false;
        return sync();  // no thread to be had: wait here
    }
    pump();
    while (!done) {
        // Sleeping in 1 ms steps notices the end of the sync quickly, while the pump still runs
        // only about every 20 ms.
        for (int i = 0; i < 20 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!done)
            pump();
    }
    thread_.join();
    return result;
}

}  // namespace backup
