#include "archive_text.h"

#include "backup.h"
#include "platform/dos_time.h"
#include "platform/exceptions.h"
#include "platform/file_system.h"

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <sys/stat.h>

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

bool CheckArchiveExists(const std::string& archive)
{
    if (backup::FileExists(archive))
        return true;
    struct stat st {};
    const std::string reason = ::stat(archive.c_str(), &st) != 0 ? backup::SystemErrorText(errno)
                               : S_ISDIR(st.st_mode)              ? backup::SystemErrorText(EISDIR)
                                                                  : "not a regular file";
    std::cerr << "bck: "
              << backup::WithReason(backup::TBackupFile::ErrorMessage(3), backup::WithReason(archive, reason))
              << '\n';
    return false;
}

}  // namespace bck
