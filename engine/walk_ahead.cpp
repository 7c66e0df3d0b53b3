#include "walk_ahead.h"

#include <utility>

namespace backup {

namespace {

// The helper stops once its listings not yet taken hold this many items, so
// that a walk held up (by a host, say) keeps its memory bounded.
constexpr std::size_t kMaxHeldItems = std::size_t{1} << 16;

}  // namespace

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
        heldItems_ -= folder.listing->items.size();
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
    TFolder& folder = folders_[dir];
    folder.state = TState::Left;
    folder.listing.reset();
}

bool TWalkAhead::Help(const std::string& dir)
{
    TListingPtr listing;
    {
        std::unique_lock lock(mutex_);
        TFolder& folder = folders_[dir];
        changed_.wait(lock, [this, &folder] { return stop_ || folder.state != TState::ListingByWalk; });
        if (stop_ || folder.state == TState::Left || heldItems_ >= kMaxHeldItems)
            return false;
        if (folder.state == TState::Unlisted) {
            folder.state = TState::ListingByHelper;
            lock.unlock();
            listing = ListFolderNow(dir);
            lock.lock();
            folder.listing = listing;
            folder.state = TState::Listed;
            heldItems_ += listing->items.size();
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
