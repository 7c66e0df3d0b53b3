// Scheduled sets that have not completed a run for longer than twice their
// interval: checked at login (bck overdue) and after every run.
#pragma once

#include "scheduled_set.h"

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace backup {

struct TOverdueSet {
    TSchedule schedule;
    std::optional<std::time_t> lastCompleted;  // nothing: none since it was scheduled
};

// Every schedule whose last completed run (before the first one: its
// making) lies more than twice its interval before now. With unnoticedOnly,
// those the user was told of within the last interval (the log's overdue
// notes) are left out.
std::vector<TOverdueSet> OverdueSchedules(std::time_t now, bool unnoticedOnly);

// "Weekly has not completed a backup since 2024-05-01 01:30 (it runs every
// day at 01:30)" or "... since it was scheduled on 2024-05-01 01:30 ...".
std::string OverdueText(const TOverdueSet& overdue);

}  // namespace backup
