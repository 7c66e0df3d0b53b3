#include "backup/walk_ahead.h"

#include <utility>

namespace backup {

namespace {

// The helper stops once its listings not yet taken hold this many folders
// and items, so that a walk held up (by a host, say) keeps its memory bounded.
constexpr std::size_t kMaxHeldItems = std::size_t{1} << 16;

}  // namespace

bool LeftBefore(std::string_view a, std::string_view b)
{
    // Past the common part, which ends with a "/": a folder inside the other
    // is left first; otherwise the names that differ decide.
    std::size_t common = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i)
        if (a[i] == '/')
            common = i + 1;
    const std::string_view restA = a.substr(common);
    const std::string_view restB = b.substr(common);
    if (restA.empty() || restB.empty())
        return restB.empty() && !restA.empty();  // a inside b
    const std::string_view nameA = restA.substr(0, restA.find('/'));
    const std::string_view nameB = restB.substr(0, restB.find('/'));
    return nameA < nameB;
}

TListingPtr ListFolderNow(const std::string& dir)
{
    auto listing = std::make_shared<TFolderListing>();
    listing->ok = ListFolder(dir, listing->items);
    return listing;
}

TWalkAhead::TWalkAhead(std::string root) : root_(std::move(root))
{
    helper_ = std::thread([this] { Help(root_); });
}

TWalkAhead::~TWalkAhead()
{
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    helper_.join();
}

TListingPtr TWalkAhead::Enter(const std::string& dir)
{
    std::unique_lock lock(mutex_);
    TFolder& folder = folders_[dir];  // references to map values stay valid
    changed_.wait(lock, [&folder] { return folder.state != TState::ListingByHelper; });
    if (folder.state == TState::Listed) {
        heldItems_ -= folder.listing->items.size() + 1;
        folder.state = TState::Entered;
        return folder.listing;
    }
    // Unlisted (a folder is entered once, so nothing else): the walk lists it.
    folder.state = TState::ListingByWalk;
    lock.unlock();
    TListingPtr listing = ListFolderNow(dir);
    lock.lock();
    folder.listing = listing;
    folder.state = TState::Entered;
    changed_.notify_all();
    return listing;
}

void TWalkAhead::Leave(const std::string& dir)
{
    const std::lock_guard lock(mutex_);
    folders_.erase(dir);
    lastLeft_ = dir;
}

bool TWalkAhead::Help(const std::string& dir)
{
    TListingPtr listing;
    {
        std::unique_lock lock(mutex_);
        TFolder* found = nullptr;
        // Looked up again after every wait: the walk may have left the
        // folder (and so forgotten it) in the meantime.
        for (;;) {
            if (stop_ || heldItems_ >= kMaxHeldItems)
                return false;
            const auto it = folders_.find(dir);
            if (it == folders_.end()) {
                // Left already, and so is every folder the helper has still
                // to look at; or not reached yet.
                if (!lastLeft_.empty() && !LeftBefore(lastLeft_, dir))
                    return false;
                found = &folders_.emplace(dir, TFolder{}).first->second;
                break;
            }
            if (it->second.state != TState::ListingByWalk) {
                found = &it->second;
                break;
            }
            changed_.wait(lock);
        }
        TFolder& folder = *found;
        if (folder.state == TState::Unlisted) {
            folder.state = TState::ListingByHelper;
            lock.unlock();
            listing = ListFolderNow(dir);
            lock.lock();
            folder.listing = listing;
            folder.state = TState::Listed;
            heldItems_ += listing->items.size() + 1;
            changed_.notify_all();
        } else {
            // Entered: the walk is somewhere below; what comes after it there
            // is still to do.
            listing = folder.listing;
        }
    }
    const std::vector<TDirItem>& items = listing->items;
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        if (EntersFolder(*it) && !Help(dir + it->name + '/'))
            return false;
    return true;
}

}  // namespace backup
