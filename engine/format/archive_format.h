// The byte layout of an archive.
//
//   volume 1:  header  entry*  (end-of-archive | continuation)
//   header:    int32 title length, title, int32 TotalSize, int32 FileCount
//   entry:     int32 name length, name, int32 DOS date-time, data segment
//   segment:   "EC2\0", chunk record*, int32 0
//   chunk:     int32 length (>0 zlib stream, <0 stored), |length| payload bytes
//   continuation: int32 12, "NEXT:DISK" + three digits (the next volume's extension)
//   end of archive: int32 0 in the place of a name length
//
// Every integer is 32-bit two's complement, least significant byte first.
// Later volumes start with the data segment that carries on the cut file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace backup {

class TStream;

constexpr std::int32_t kChunkSize = 16384;
constexpr std::int32_t kMaxChunkRecord = 4 + kChunkSize;
// The split test's margin: the largest chunk record plus 96 bytes.
constexpr std::int32_t kSplitMargin = 16484;
// The smallest usable volume limit above 0: the margin plus the marker that
// begins every later volume. A limit at or below it would split for ever.
constexpr std::int32_t kMinMaxSize = kSplitMargin + 4;

constexpr std::array<std::uint8_t, 4> kSegmentMarker = {0x45, 0x43, 0x32, 0x00};  // "EC2\0"
inline constexpr char kFileListName[] = "FILE:LIST";
inline constexpr char kNextDiskPrefix[] = "NEXT:DISK";
constexpr std::int32_t kContinuationNameLength = 12;
// The most volumes an archive can have: volume 1001 is ".001"; a 1002nd would
// take the name of volume 2.
constexpr unsigned kMaxVolumes = 1001;

// Little-endian 32-bit fields; full reads and writes.
void WriteInt32(TStream& s, std::int32_t value);
std::int32_t ReadInt32(TStream& s);

// Writes the length and the bytes of a text.
void WriteText(TStream& s, const std::string& text);
// The longest title or entry name an archive may hold.
constexpr std::int32_t kMaxTextLength = 64 * 1024;
// Reads length bytes of text. A negative length raises EReadError, one over
// kMaxTextLength EBackupError ("Invalid archive type"); the text is read in
// bounded pieces, so a length the data cannot back never sizes an
// allocation: the read error comes when the data run out.
std::string ReadText(TStream& s, std::int32_t length);

struct TArchiveHeader {
    std::string title;
    std::int32_t totalSize = 0;  // as HeaderTotal gives it
    std::int32_t fileCount = 0;
};

// The header's TotalSize is 32-bit; an entry has no size field, so only the
// total is bounded. It holds the exact total below SaturatedTotal() and that
// value from there on ("2 GiB or more"): a valid non-negative number for
// every reader, and one that no reader takes for a small archive.
constexpr std::int32_t kSaturatedTotal = 2147483647;
// kSaturatedTotal, unless a test lowered it so as not to write gigabytes.
std::int32_t SaturatedTotal();
// Lowers the boundary for the whole process (a value <= 0 puts kSaturatedTotal
// back). For tests alone: the programs never call it.
void SetSaturatedTotalForTests(std::int32_t value);
// A total as the header holds it.
std::int32_t HeaderTotal(std::int64_t total);

// A total that may be known only as the least it can be.
struct TTotalSize {
    std::int64_t bytes = 0;
    bool atLeast = false;  // the total is bytes or more
};
// What a header's total says: exact below the boundary; from it on only
// "at least", and so for a damaged negative one (at least 0).
TTotalSize HeaderTotalSays(std::int32_t headerTotal);
void WriteArchiveHeader(TStream& s, const TArchiveHeader& header);
TArchiveHeader ReadArchiveHeader(TStream& s);

void WriteSegmentMarker(TStream& s);
bool IsSegmentMarker(const std::uint8_t bytes[4]);
void WriteEndRecord(TStream& s);  // end of segment and end of archive alike

// "NEXT:DISK" names a continuation whatever follows the nine characters.
bool IsContinuationName(const std::string& name);
// The last three characters of "00" followed by k: 2 -> "002", 1000 -> "000".
std::string VolumeDigits(unsigned volume);
// The name of volume k (k >= 2): the archive name with its extension replaced
// by "." and the digits.
std::string VolumeName(const std::string& archiveName, unsigned volume);
std::string VolumeNameFromDigits(const std::string& archiveName, const std::string& digits);
void WriteContinuationRecord(TStream& s, unsigned nextVolume);

// One line of the file-details list: path, tab, DOS date-time, "=", size, CR LF.
std::string FileDetailsLine(const std::string& path, std::int32_t dosTime, std::int64_t size);

struct TFileDetails {
    std::string path;
    std::int32_t dosTime = -1;
    std::string size;  // shown unchanged
};
// Path up to the first tab, date-time up to the first "=", size after it.
// False when the line has no tab or no "=" after it, or the date is no number.
bool ParseFileDetailsLine(std::string_view line, TFileDetails& out);

}  // namespace backup
