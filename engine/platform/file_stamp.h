// What tells that a file changed: its modification time and its size.
#pragma once

#include <cstdint>
#include <sys/stat.h>

namespace backup {

struct TFileStamp {
    std::int64_t mtimeSec = 0;
    std::int64_t mtimeNsec = 0;
    std::int64_t size = 0;
    bool operator==(const TFileStamp&) const = default;
};

inline TFileStamp StampOfStat(const struct stat& st)
{
    return {static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec),
            static_cast<std::int64_t>(st.st_size)};
}

}  // namespace backup
