// The files a run keeps beside an archive, and their names.
//
// Every such file is hidden and carries a tag that no other program uses, so
// that a later run can tell them from the user's files: a volume being
// written (and a previous volume moved aside) is ".NAME.bck-tmp-PID-XXXXXX",
// with the process id of the run that made it; the lock that keeps two runs
// off one archive name is ".NAME.bck-lock"; the journal of a run that
// renames volumes is ".NAME.bck-journal". A NAME too long for the tag is
// shortened and given a hash of the whole, so that the side name always fits
// NAME_MAX and stays the archive's own. The selection never takes such a
// file in.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace backup {

// The hidden name beside fileName (a path) for the tag: ".NAME" + tag, NAME
// shortened as told above; in fileName's folder.
std::string SideFileName(const std::string& fileName, const std::string& tag);
// The prefix of this process's temporary files beside fileName (a path):
// mkstemp's six letters follow it.
std::string TempFilePrefix(const std::string& fileName);
std::string LockFileName(const std::string& archiveName);
std::string JournalFileName(const std::string& archiveName);

// The lock file that goes with a journal file (a path).
std::string LockOfJournal(const std::string& journalPath);
bool IsJournalName(const std::string& name);

// Whether a name (the last part of a path) is one of these side files.
bool IsSideFileName(const std::string& name);
// The process that made a temporary side file, from its name; nothing for
// any other name.
std::optional<pid_t> TempFileOwner(const std::string& name);
// Whether that process is alive (a process id that was reused counts as
// alive: its files are then left alone, the safe way round).
bool ProcessAlive(pid_t pid);

}  // namespace backup
