// The journal of a backup that renames volumes, beside volume 1.
//
// A backup that writes more than one volume moves the previous archive's
// later volumes aside before its own volume 1 takes the archive's name, so
// that a reader can never go on from the new volume 1 into an old volume 2.
// Every rename is written here (and stored on disk) before it is made; once
// the last volume has its name the journal says so. A run that does not get
// to its end leaves the journal behind, and the next run into the archive
// (or the next reader of it) rolls the run back from it: the new volumes go
// and the previous archive is put back whole. A journal that says the run
// was complete is finished instead: the files the run replaced go.
#pragma once

#include "platform/file_identity.h"
#include "platform/unique_fd.h"

#include <memory>
#include <optional>
#include <string>

namespace backup {

class TVolumeJournal {
public:
    // archiveName: volume 1's path (links resolved). Nothing is written yet.
    explicit TVolumeJournal(std::string archiveName);
    ~TVolumeJournal();
    TVolumeJournal(const TVolumeJournal&) = delete;
    TVolumeJournal& operator=(const TVolumeJournal&) = delete;

    bool Open() const { return fd_ != nullptr; }
    // Each records a step before it is taken. Throws EWriteError when the
    // journal cannot be written (or stored): the step must not be taken then.
    // The identities tell a moved file from the empty file made to hold its
    // new name, so that only what was moved is ever put back.
    void MovedAside(const std::string& name, const TFileId& moved, const std::string& aside);
    void Named(const std::string& name, const TFileId& id, const std::string& displaced, const TFileId& displacedId);
    void Completed();
    // Removes the journal: the run is over, one way or the other.
    void Remove();

    // Rolls back (or finishes) what a run that did not get to its end left
    // behind for this archive. The caller holds the archive's lock, so no run
    // is writing it. Throws EWriteError when a step cannot be taken.
    static void Recover(const std::string& archiveName);
    // The same for the journal file at journalPath.
    static void RecoverFile(const std::string& journalPath);

private:
    void Append(const std::string& line);

    std::string path_;
    std::unique_ptr<TFd> fd_;
};

}  // namespace backup
