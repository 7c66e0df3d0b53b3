// The folders a restore writes into, opened once and held open.
//
// Restoring into a folder the user chose never writes outside it. Each
// folder below it is opened relative to the one above without following a
// link, and each file is made and named relative to its open folder, so
// neither a stored name nor a link that a concurrent process puts in a
// folder's place can lead the restore out. A link to a folder is followed
// only once what it leads to is open and seen to lie inside; a link that
// leads out, or nowhere, refuses the file. Parts that do not exist yet are
// made as real folders (a restore never makes links).
//
// The folders of the last file stay open, so its neighbours, and files in
// folders beside it, cost no lookups of the parts above. An open folder is
// the folder itself, wherever it is moved: before a folder is made in a
// folder held from an earlier file, and before a file takes its name
// (StillInside), the folder is seen to lie below the chosen one still.
//
// Other paths (the stored places, or a name the host chose outside the
// folder) follow the system's links as any program does; the last folder
// used is held open the same way.
#pragma once

#include "platform/file_identity.h"
#include "platform/file_place.h"

#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace backup {

// Whether where an open folder lies is read from /proc/self/fd (the default).
// Without it, as on a system with no /proc, a folder is placed by climbing
// through ".." to the chosen one; tests turn it off to run that way too.
void SetFolderPathsFromProc(bool use);

class TTargetFolders {
public:
    // root: the folder chosen ("" for the stored places), with or without a
    // trailing "/". Nothing is opened or made until a file asks for it.
    explicit TTargetFolders(const std::string& root);

    enum class TState {
        Open,     // the place is ready
        Missing,  // a folder on the way does not exist (or cannot be entered): looking only
        LinkOut,  // a link below the chosen folder leads out of it, or nowhere
        MovedOut, // a folder held open was moved out of the chosen folder (making)
        Failed,   // a folder could not be made or opened
    };
    struct TResult {
        TState state = TState::Missing;
        TFilePlace place;        // Open
        std::string where;       // LinkOut: the link; Failed: the folder
        int error = 0;           // Failed: the system's error number
        bool rootFailed = false; // Failed: the chosen folder itself (or one above it)
    };

    // The place of the file path; its last part is the file, which is not
    // looked at. make: create the folders that are missing.
    TResult Place(const std::string& path, bool make);

    // False when a folder below the chosen one no longer lies inside it (it
    // was moved since it was opened). True for any other place.
    bool StillInside(const TFilePlace& place) const;

    // A folder this run made holds only what the run put there: the folders
    // it made in it and the names Took tells. Whether nothing of the name
    // stands at the place, as far as that goes; false for any place the run
    // cannot tell of. What another process puts there meanwhile a file still
    // finds when it takes its name (restored_files.h).
    bool KnownVacant(const TFilePlace& place) const;
    // Something of the place's name now stands there.
    void Took(const TFilePlace& place);

private:
    struct TLevel {
        std::string name;
        std::shared_ptr<const TFd> fd;
        bool made = false;  // by this run
        std::unordered_set<std::string> taken;  // made: the names the run put in it
    };
    // The held level of the place's folder when the run made it, else
    // chain_.size().
    std::size_t LevelOf(const TFilePlace& place) const;
    // The parts below the chosen folder of a path that lies there, the file's
    // name last; empty when it does not lie there.
    // Views into path.
    bool PartsBelowRoot(const std::string& path, std::vector<std::string_view>& parts) const;
    TResult Contained(const std::string& path, const std::vector<std::string_view>& parts, bool make);
    TResult Elsewhere(const std::string& path, bool make);
    bool OpenRoot(bool make, TResult& result);
    // One folder below parent (already inside); fills result but for Open.
    // made: the folder was made here.
    std::shared_ptr<const TFd> OpenPart(int parent, const std::string& name, const std::string& shown, bool make,
                                        bool& made, TResult& result);
    bool Inside(int fd) const;

    std::string root_;    // without its trailing "/" (but "/" itself); "" for none
    std::string prefix_;  // root_ with one trailing "/"
    std::shared_ptr<const TFd> rootFd_;
    TFd procFds_;  // /proc/self/fd, where held folders are placed
    std::string realRoot_;
    TFileId rootId_;
    std::vector<TLevel> chain_;  // the open folders of the last contained path
    std::vector<std::string_view> parts_;  // Place's, kept for its memory
    std::string elsewhereDir_;
    std::shared_ptr<const TFd> elsewhereFd_;
};

}  // namespace backup
