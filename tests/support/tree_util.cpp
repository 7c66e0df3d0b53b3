/*
 * Lists the files of a directory tree and stamps files with packed DOS date-times; a value built
 * by Dos can go straight to SetDosTime.
 */
#include "tree_util.h"

#include "platform/dos_time.h"
#include "platform/stream.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace testutil {

std::vector<std::string> FilesBelow(const std::string& root)
{
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    std::error_code ec;
    // With ec passed, a missing root gives the end iterator instead of an exception, so the list
    // stays empty.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (!it->is_directory())
            files.push_back(fs::relative(it->path(), root).string());
    // Directory order is unspecified, so sort to make results comparable.
    std::sort(files.begin(), files.end());
    return files;
}

void SetDosTime(const std::string& path, std::int32_t dos)
{
    backup::TFileStream f(path, backup::TFileStream::TMode::OpenWrite);
    if (!backup::FileSetDate(f.Handle(), dos))
        throw std::runtime_error("cannot set the date of " + path);
}

std::int32_t Dos(int year, int month, int day, int hour, int minute, int second)
{
    // Shifts are unsigned because years from 2044 on reach bit 31. Seconds are halved to fit five
    // bits: 31 is stored as 15, which stands for 30.
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(year - 1980) << 25) |
                                     (static_cast<std::uint32_t>(month) << 21) |
                                     (static_cast<std::uint32_t>(day) << 16) |
                                     (static_cast<std::uint32_t>(hour) << 11) |
                                     (static_cast<std::uint32_t>(minute) << 5) |
                                     static_cast<std::uint32_t>(second / 2));
}

}  // namespace testutil
