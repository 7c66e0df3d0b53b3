/*
 * Opens a folder only when the folder text differs from the last one; a replaced descriptor stays
 * open while a copy from Held() is in use.
 */
#include "platform/folder_cursor.h"

#include <fcntl.h>

namespace backup {

int TFolderCursor::Folder(const std::string& path, std::string_view& name)
{
    const std::size_t slash = path.rfind('/');
    // A path ending in "/" has no last part, so it is looked up whole.
    if (slash == std::string::npos || slash + 1 == path.size()) {
        fd_.reset();
        name = path;
        return AT_FDCWD;
    }
    const std::string_view dir(path.data(), slash + 1);
    if (!fd_ || dir != dir_) {
        dir_.assign(dir);
        fd_ = std::make_shared<TFd>(::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (fd_->get() < 0) {
            fd_.reset();
            dir_.clear();
        }
    }
    if (!fd_) {
        name = path;
        return AT_FDCWD;
    }
    name = std::string_view(path).substr(slash + 1);
    return fd_->get();
}

}  // namespace backup
