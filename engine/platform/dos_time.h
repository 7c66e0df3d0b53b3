// DOS date-times: the FAT packing of a local time stamp into 32 bits.
//
// bits 0-4 seconds/2, 5-10 minutes, 11-15 hours, 16-20 day, 21-24 month,
// 25-31 years since 1980. -1 stands for a time that cannot be packed or read.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace backup {

constexpr std::int32_t kInvalidDosTime = -1;

// Local time t packed; -1 outside 1980-01-01 to 2107-12-31.
std::int32_t DateTimeToDos(std::time_t t);

// The fields of a DOS date-time as a calendar and a clock show them.
struct TDosFields {
    int year;    // 1980 to 2107
    int month;   // 1 to 12
    int day;     // 1 to the month's last
    int hour;    // 0 to 23
    int minute;  // 0 to 59
    int second;  // 0 to 58, even
};

// The fields packed in dos; nothing when they name no date and time (a month
// 0 or 13, 30 February, hour 24, ...; -1 among them).
std::optional<TDosFields> UnpackDosTime(std::int32_t dos);

// The local time a DOS date-time names; nothing for impossible fields (-1 among them).
std::optional<std::time_t> DosToDateTime(std::int32_t dos);

// Last-write time of the file behind a descriptor, or of a regular file by name;
// -1 when it cannot be read (or there is no such file).
std::int32_t FileGetDate(int fd);
std::int32_t FileAge(const std::string& path);

// Sets the last-write time of an open file; false when dos names no valid time
// or the system refuses.
bool FileSetDate(int fd, std::int32_t dos);

}  // namespace backup
