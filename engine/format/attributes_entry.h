// The attributes entry ("FILE:ATTR"): what a backup met besides the files'
// bytes. Kinds, modes, owners, times to the nanosecond, link targets, hard
// link groups, extended attributes and a checksum of every stored file. Its
// byte layout is in ATTRIBUTES.md beside this file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace backup {

inline constexpr char kAttributesName[] = "FILE:ATTR";
// Both reserved names begin so: no absolute path can.
inline constexpr char kReservedPrefix[] = "FILE:";

// Whether an entry's name is one of the archive's own, never a file.
bool IsReservedEntryName(const std::string& name);

enum class TAttrKind : std::uint8_t {
    File = 1,       // a stored file: its entry holds the bytes
    Folder = 2,
    Link = 3,       // a symbolic link: target holds its text
    Fifo = 4,
    Unchanged = 5,  // an incremental run's selected file it did not store: name only
};

struct TXattr {
    std::string name;
    std::string value;
    bool operator==(const TXattr&) const = default;
};

struct TAttrRecord {
    TAttrKind kind = TAttrKind::File;
    std::string path;
    std::uint32_t mode = 0;  // the permission bits with set-ID and sticky (07777)
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::string user;   // "" when the number has no name
    std::string group;
    std::int64_t mtimeSec = 0;
    std::uint32_t mtimeNsec = 0;
    std::string target;           // Link
    std::uint32_t linkGroup = 0;  // File: hard links of one another share it; 0 none
    std::string checksum;         // File: SHA-256 of its bytes, 32 bytes (or none)
    std::vector<TXattr> xattrs;
    bool operator==(const TAttrRecord&) const = default;
};

constexpr std::uint32_t kAttributesVersion = 1;

// Bounds the reader holds every field to.
constexpr std::size_t kMaxAttrPath = 64 * 1024;
constexpr std::size_t kMaxAttrOwnerName = 256;
constexpr std::size_t kMaxAttrTarget = 4096;
constexpr std::size_t kMaxAttrChecksum = 64;
constexpr std::size_t kMaxXattrName = 255;
constexpr std::size_t kMaxXattrValue = 64 * 1024;
constexpr std::uint32_t kMaxXattrs = 1024;
// The whole entry: more is refused as damage before it is held.
constexpr std::size_t kMaxAttributesEntry = std::size_t{1} << 30;

// Appends a record's bytes to an entry being built (BeginAttributes first).
void BeginAttributes(std::string& out, std::uint32_t count);
void AppendAttrRecord(std::string& out, const TAttrRecord& record);
std::string EncodeAttributes(const std::vector<TAttrRecord>& records);

// Reads an entry. Throws EBackupError naming what is wrong for any length,
// count or kind the bytes cannot back or that passes a bound; memory grows
// only with the records really read.
std::vector<TAttrRecord> DecodeAttributes(std::string_view bytes);

// Kind and mode as text ("file", "folder", "link", "fifo", "unchanged"; "0644").
const char* AttrKindName(TAttrKind kind);
std::string ModeText(std::uint32_t mode);

}  // namespace backup
