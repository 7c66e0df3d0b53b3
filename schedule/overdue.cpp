/*
 * Holds the run log against the saved schedules to find sets that have gone too long without a
 * completed run, and words the notice for each. Schedules and histories meet by schedule ID, and a
 * schedule that the log does not name is judged by its creation time.
 */
#include "overdue.h"

#include "run_log.h"
#include "schedule_clock.h"

namespace backup {

std::vector<TOverdueSet> OverdueSchedules(std::time_t now, bool unnoticedOnly)
{
    const auto history = ReadRunHistory();
    std::vector<TOverdueSet> overdue;
    for (const TSchedule& s : LoadAllSchedules()) {
        const auto it = history.find(ScheduleId(s.setPath));
        const TRunHistory none;
        const TRunHistory& h = it == history.end() ? none : it->second;
        const std::time_t since = h.lastCompleted.value_or(s.created);
        const std::int64_t interval = IntervalSeconds(s);
        // With an interval of 86400 seconds, a set last completed exactly 172800 seconds ago is
        // not yet overdue, but one second later it is.
        if (static_cast<std::int64_t>(now - since) <= 2 * interval)
            continue;
        if (unnoticedOnly && h.lastOverdueNotice && static_cast<std::int64_t>(now - *h.lastOverdueNotice) < interval)
            continue;
        overdue.push_back({s, h.lastCompleted});
    }
    return overdue;
}

std::string OverdueText(const TOverdueSet& o)
{
    const std::string since =
        o.lastCompleted ? FormatLocalTime(*o.lastCompleted, "%Y-%m-%d %H:%M")
                        : "it was scheduled on " + FormatLocalTime(o.schedule.created, "%Y-%m-%d %H:%M");
    return SetArchiveStem(o.schedule.setPath) + " has not completed a backup since " + since + " (it runs " +
           DescribeTrigger(o.schedule) + ")";
}

}  // namespace backup
