// The run log: what every scheduled run did, one JSON object a line, in
// $XDG_STATE_HOME/backup/runs.log (~/.local/state/backup/runs.log). Runs only
// ever append to it; the dialog reads it for the Backup page's last-run line.
//
//   {"type":"run","time":1714527000,"date":"2024-05-01 01:30:00","set":"/home/sam/Weekly.bfs",
//    "schedule":"Weekly-1a2b3c4d","outcome":"completed","kind":"full","files":120,"bytes":3456789,
//    "archive":"/media/usb/backups/Weekly-20240501-013000-full.bck","error":null,"pruned":[]}
//
// "outcome" is "completed" (written, verified, old chains pruned) or
// "failed" ("error" says why; "archive" is null when none was written);
// "kind" is "full", "incremental" or null; "files" and "bytes" count what the
// archive holds. A line {"type":"overdue","time":...,"schedule":...} notes
// that the user was told the set is overdue, so that the notice is not
// repeated within its interval.
#pragma once

#include "archive_chain.h"

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace backup {

struct TRunRecord {
    std::time_t time = 0;
    std::string set;
    std::string schedule;
    bool completed = false;
    std::optional<TArchiveKind> kind;
    std::int64_t files = 0;
    std::int64_t bytes = 0;
    std::string archive;  // empty: none was written
    std::string error;
    std::vector<std::string> pruned;  // file names deleted by the run

    bool operator==(const TRunRecord&) const = default;
};

// What the log says of one schedule.
struct TRunHistory {
    std::optional<TRunRecord> lastRun;
    std::optional<std::time_t> lastCompleted;
    std::optional<std::time_t> lastOverdueNotice;
};

std::string RunLogPath();

// One line of the log for the record, without its line end.
std::string RunRecordLine(const TRunRecord& record);

// Appends the record in one write, after a line end when a line was left
// unfinished, and syncs it. Throws EScheduleError naming the log.
void AppendRunRecord(const TRunRecord& record);
void AppendOverdueNotice(const std::string& schedule, std::time_t time);

// The history of every schedule the log names, by schedule ID. Lines that
// are no record of the log (a line cut short by a crash) are passed over;
// a log that is not there is empty.
std::map<std::string, TRunHistory> ReadRunHistory();
TRunHistory ReadRunHistory(const std::string& schedule);

}  // namespace backup
