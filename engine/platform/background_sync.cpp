#include "platform/background_sync.h"

#include <cerrno>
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

}  // namespace backup
