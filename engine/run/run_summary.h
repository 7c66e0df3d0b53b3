// What a host says at the end of a run, beyond its counts: the entries that
// were not done and the words for a backup that had nothing to do. Kept here
// once so that the dialog and bck say the same.
#pragma once

#include "run/run_report.h"

#include <cstddef>
#include <string>
#include <vector>

namespace backup {

// A backup whose entries select no file at all: a failure.
inline constexpr char kNothingMatched[] = "nothing was backed up: no file matches the set's entries";
// An incremental backup whose files are all unchanged: a success.
inline constexpr char kNothingChanged[] = "nothing changed since the last backup";

// How many passed-over entries a summary names before "and N more".
inline constexpr std::size_t kListedNotDone = 10;

// One line per passed-over entry (its message), the first `listed` of them,
// then "and N more" for the rest; empty when there are none.
std::vector<std::string> NotDoneLines(const std::vector<TEntryFailure>& skipped,
                                      std::size_t listed = kListedNotDone);

// A completed backup that wrote no file: every selected file was unchanged.
bool NothingChanged(const TRunReport& report);

// "Restore full path" keeps them apart: one line per clash, naming both
// stored names and the copy that is kept, or that neither was restored.
std::vector<std::string> ClashLines(const std::vector<TNameClash>& clashes, std::size_t listed = kListedNotDone);

}  // namespace backup
