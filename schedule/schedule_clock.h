// The clock of scheduled runs and the local dates they write.
#pragma once

#include <ctime>
#include <optional>
#include <string>

namespace backup {

// The environment variable that sets the clock of bck run, bck schedule, bck
// overdue and the dialog's last-run line, so that a test can walk through
// weeks of runs in a second. Unset, the clock is the system's.
inline constexpr char kClockVariable[] = "BCK_NOW";

// Now, or the time BCK_NOW names (see ParseLocalTime); a BCK_NOW that is no
// time is ignored.
std::time_t ScheduleNow();

// "YYYY-MM-DD HH:MM:SS" (or with "T" between date and time, seconds
// optional) in local time, or "@" and seconds since the epoch.
std::optional<std::time_t> ParseLocalTime(const std::string& text);

// strftime of the local time.
std::string FormatLocalTime(std::time_t t, const char* format);

}  // namespace backup
