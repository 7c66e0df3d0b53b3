#include "archive_text.h"

#include "backup.h"
#include "platform/dos_time.h"

#include <cstdio>

namespace bck {

std::string FormatDosTime(std::int32_t dos)
{
    if (!backup::DosToDateTime(dos))
        return std::string(18, ' ') + '-';
    const auto u = static_cast<std::uint32_t>(dos);
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", (u >> 25) + 1980, (u >> 21) & 0x0F,
                  (u >> 16) & 0x1F, (u >> 11) & 0x1F, (u >> 5) & 0x3F, (u & 0x1F) * 2);
    return text;
}

std::string ArchiveArgument(const std::string& argument)
{
    return argument == backup::kStreamArchiveName ? "./" + argument : argument;
}

}  // namespace bck
