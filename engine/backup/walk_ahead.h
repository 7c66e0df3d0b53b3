// Folder listings read ahead of a depth-first walk by a helper thread.
//
// A recursive entry lists every folder of its tree on the caller's thread,
// where the host is pumped once per folder; on a tree of many small folders
// the listing is most of the walk. The helper lists the same tree from the
// other end: the walk leaves folders in post-order (subfolders first), and
// the helper goes in the reverse of that order (a folder, then its subfolders
// from the last to the first). The walk takes a listing the helper has made,
// waits for one it is making, and makes any other itself; the two meet once,
// and the helper stops at the first folder the walk has already left, since
// every folder before it is done. The walk still decides everything (what is
// entered, what matches, the pumps and a cancel), in its own order, from
// listings that are exactly the ones it would have read itself. Only the
// folders in play are remembered (those listed ahead and not yet entered,
// and those the walk is inside), so memory follows the tree's depth and the
// bound on listings ahead, not its size.
#pragma once

#include "platform/dir_search.h"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace backup {

struct TFolderListing {
    bool ok = false;  // false: the folder could not be listed (no items)
    std::vector<TDirItem> items;
};
using TListingPtr = std::shared_ptr<const TFolderListing>;

// The folders a recursive walk descends into: real, visible folders.
inline bool EntersFolder(const TDirItem& item)
{
    return item.kind == TDirItemKind::Folder && !IsHiddenName(item.name);
}

// A listing made here, on the calling thread.
TListingPtr ListFolderNow(const std::string& dir);

// Whether folder a comes before folder b when a walk leaves folders (after
// their subfolders, and those in name order). Both are spelled as the walk
// spells them: the same root, then names each ending in "/".
bool LeftBefore(std::string_view a, std::string_view b);

class TWalkAhead {
public:
    // root: the walk's first folder, as the walk spells it (ending in "/");
    // a subfolder is its parent's path, its name and "/".
    explicit TWalkAhead(std::string root);
    // Stops the helper, after the listing it is making.
    ~TWalkAhead();
    TWalkAhead(const TWalkAhead&) = delete;
    TWalkAhead& operator=(const TWalkAhead&) = delete;

    // The walk enters dir: its listing.
    TListingPtr Enter(const std::string& dir);
    // The walk is done with dir and everything below it.
    void Leave(const std::string& dir);

private:
    enum class TState : unsigned char {
        Unlisted,  // not reached yet, or left (see lastLeft_)
        ListingByWalk,
        ListingByHelper,
        Listed,   // by the helper, not yet entered
        Entered,  // the walk is inside
    };
    struct TFolder {
        TState state = TState::Unlisted;
        TListingPtr listing;
    };
    // false: stop helping.
    bool Help(const std::string& dir);

    const std::string root_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::unordered_map<std::string, TFolder> folders_;  // the folders in play
    std::string lastLeft_;       // every folder up to it in post-order is left
    std::size_t heldItems_ = 0;  // folders listed ahead and not yet entered, and their items
    bool stop_ = false;
    std::thread helper_;
};

}  // namespace backup
