/*
 * Converts between time_t and the packed 32-bit form, and reads or sets a file's time in that
 * form. Both directions go through the local time zone, so a packed value may name another instant
 * under another zone. Packing halves the seconds, so 13:45:31 comes back as 13:45:30.
 */
#include "platform/dos_time.h"
#include "platform/fault_point.h"

#include <sys/stat.h>

namespace backup {

namespace {

bool IsLeap(int year)
{
    // 2000 is a leap year but 2100, which lies within the packed range, is not.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : days[month - 1];
}

std::int32_t DateTimeFromStat(const struct stat& st)
{
    return DateTimeToDos(st.st_mtim.tv_sec);
}

}  // namespace

std::int32_t DateTimeToDos(std::time_t t)
{
    struct tm lt {};
    if (localtime_r(&t, &lt) == nullptr)
        return kInvalidDosTime;
    const int year = lt.tm_year + 1900;
    if (year < 1980 || year > 2107)
        return kInvalidDosTime;
    // For 2024-02-29 13:45:31 the fields are 44, 2, 29, 13, 45 and 15. Years from 2044 on reach
    // the top bit, so the packing is done unsigned and the signed result is negative.
    const std::uint32_t packed = (static_cast<std::uint32_t>(year - 1980) << 25) |
                                 (static_cast<std::uint32_t>(lt.tm_mon + 1) << 21) |
                                 (static_cast<std::uint32_t>(lt.tm_mday) << 16) |
                                 (static_cast<std::uint32_t>(lt.tm_hour) << 11) |
                                 (static_cast<std::uint32_t>(lt.tm_min) << 5) |
                                 (static_cast<std::uint32_t>(lt.tm_sec / 2));
    return static_cast<std::int32_t>(packed);
}

std::optional<TDosFields> UnpackDosTime(std::int32_t dos)
{
    const auto u = static_cast<std::uint32_t>(dos);
    const TDosFields f{
        static_cast<int>(u >> 25) + 1980,
        static_cast<int>((u >> 21) & 0x0F),
        static_cast<int>((u >> 16) & 0x1F),
        static_cast<int>((u >> 11) & 0x1F),
        static_cast<int>((u >> 5) & 0x3F),
        static_cast<int>(u & 0x1F) * 2,
    };
    // The bit fields can hold more than a calendar or clock allows: a month up to 15, seconds up
    // to 62. With all bits set the month is 15, which is how kInvalidDosTime is turned away here.
    if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > DaysInMonth(f.year, f.month) || f.hour > 23 ||
        f.minute > 59 || f.second > 59)
        return std::nullopt;
    return f;
}

std::optional<std::time_t> DosToDateTime(std::int32_t dos)
{
    const std::optional<TDosFields> f = UnpackDosTime(dos);
    if (!f)
        return std::nullopt;
    struct tm lt {};
    lt.tm_year = f->year - 1900;
    lt.tm_mon = f->month - 1;
    lt.tm_mday = f->day;
    lt.tm_hour = f->hour;
    lt.tm_min = f->minute;
    lt.tm_sec = f->second;
    lt.tm_isdst = -1;  // let the zone rules decide, as the local clock would
    const std::time_t t = mktime(&lt);
    if (t == static_cast<std::time_t>(-1))
        return std::nullopt;
    return t;
}

std::int32_t FileGetDate(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return kInvalidDosTime;
    return DateTimeFromStat(st);
}

std::int32_t FileAge(const std::string& path)
{
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file gives that file's time, while a
    // folder gives -1.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return kInvalidDosTime;
    return DateTimeFromStat(st);
}

bool FileSetDate(int fd, std::int32_t dos)
{
    const std::optional<std::time_t> t = DosToDateTime(dos);
    if (!t)
        return false;
    const struct timespec times[2] = {{0, UTIME_OMIT}, {*t, 0}};
    // The fault check comes first, so an injected failure leaves the file's time untouched.
    // UTIME_OMIT keeps the access time as it is.
    return !InjectedFault(TFileOp::SetTime) && futimens(fd, times) == 0;
}

}  // namespace backup
