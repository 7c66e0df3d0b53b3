/*
 * Converts between local times and text, and gives scheduled runs their current time, which the
 * environment can override through the same parser.
 */
#include "schedule_clock.h"

#include <cstdlib>
#include <cstring>

namespace backup {

std::optional<std::time_t> ParseLocalTime(const std::string& text)
{
    if (!text.empty() && text.front() == '@') {
        char* end = nullptr;
        const long long seconds = std::strtoll(text.c_str() + 1, &end, 10);
        // Refuses "@" without digits as well as "@12x", where text is left over.
        if (end == text.c_str() + 1 || *end != '\0')
            return std::nullopt;
        return static_cast<std::time_t>(seconds);
    }
    std::tm tm{};
    for (const char* format : {"%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M", "%Y-%m-%dT%H:%M"}) {
        // Cleared for every format, since a failed attempt may have filled some fields already.
        // "2024-05-01 01:30" fails the first two and matches the third.
        tm = {};
        const char* end = strptime(text.c_str(), format, &tm);
        if (end != nullptr && *end == '\0') {
            tm.tm_isdst = -1;  // whatever is in force on that day
            const std::time_t t = std::mktime(&tm);
            if (t == static_cast<std::time_t>(-1))
                return std::nullopt;
            return t;
        }
    }
    return std::nullopt;
}

std::time_t ScheduleNow()
{
    if (const char* fake = std::getenv(kClockVariable); fake != nullptr && *fake != '\0')
        if (const auto t = ParseLocalTime(fake))
            return *t;
    return std::time(nullptr);
}

std::string FormatLocalTime(std::time_t t, const char* format)
{
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr)
        return {};
    char buffer[128];
    // strftime returns 0 when the result does not fit the buffer, which gives an empty string.
    const std::size_t n = std::strftime(buffer, sizeof buffer, format, &tm);
    return std::string(buffer, n);
}

}  // namespace backup
