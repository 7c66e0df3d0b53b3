/*
 * Turns the parts of an archive outside its data segments into bytes and back: header, names,
 * markers, end records and volume names. Texts, header fields and end records all go through the
 * 32-bit pair WriteInt32 and ReadInt32. No field carries a tag, so a reader has to ask for the
 * fields in exactly the order in which they were written. The one piece of shared state is the
 * process-wide boundary that HeaderTotal and HeaderTotalSays both consult.
 */
#include "format/archive_format.h"

#include "platform/exceptions.h"
#include "run/run_error.h"
#include "platform/file_system.h"
#include "platform/stream.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>

namespace backup {

void WriteInt32(TStream& s, std::int32_t value)
{
    // Shifting the unsigned copy gives the same bytes on any machine, negative values included: -2
    // goes out as FE FF FF FF.
    const auto u = static_cast<std::uint32_t>(value);
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
                                   static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24)};
    s.WriteBuffer(bytes, 4);
}

std::int32_t ReadInt32(TStream& s)
{
    std::uint8_t b[4];
    s.ReadBuffer(b, 4);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                                     (static_cast<std::uint32_t>(b[2]) << 16) |
                                     (static_cast<std::uint32_t>(b[3]) << 24));
}

void WriteText(TStream& s, const std::string& text)
{
    WriteInt32(s, static_cast<std::int32_t>(text.size()));
    s.WriteBuffer(text.data(), text.size());
}

std::string ReadText(TStream& s, std::int32_t length)
{
    if (length < 0)
        throw EReadError("negative text length");
    // No title or name of this system comes near it: anything longer is damage.
    if (length > kMaxTextLength)
        throw InvalidArchive("a name or title of " + std::to_string(length) + " bytes, more than an archive may hold");
    // kMaxTextLength equals this piece size today, so the loop runs at most once; a higher limit
    // would make it run more. Length 0 returns an empty text without reading.
    constexpr std::size_t kPiece = 64 * 1024;
    std::string text;
    std::size_t left = static_cast<std::size_t>(length);
    while (left > 0) {
        const std::size_t piece = std::min(left, kPiece);
        const std::size_t old = text.size();
        text.resize(old + piece);
        s.ReadBuffer(text.data() + old, piece);
        left -= piece;
    }
    return text;
}

void WriteArchiveHeader(TStream& s, const TArchiveHeader& header)
{
    WriteText(s, header.title);
    WriteInt32(s, header.totalSize);
    WriteInt32(s, header.fileCount);
}

TArchiveHeader ReadArchiveHeader(TStream& s)
{
    TArchiveHeader header;
    header.title = ReadText(s, ReadInt32(s));
    header.totalSize = ReadInt32(s);
    header.fileCount = ReadInt32(s);
    return header;
}

namespace {
std::atomic<std::int32_t> gSaturatedTotal{kSaturatedTotal};
}

std::int32_t SaturatedTotal()
{
    return gSaturatedTotal.load(std::memory_order_relaxed);
}

void SetSaturatedTotalForTests(std::int32_t value)
{
    gSaturatedTotal.store(value > 0 ? value : kSaturatedTotal, std::memory_order_relaxed);
}

std::int32_t HeaderTotal(std::int64_t total)
{
    // The clamp works in 64 bits, before the narrowing: 3000000000 becomes 2147483647, where a
    // bare cast would turn negative.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(total, 0, SaturatedTotal()));
}

TTotalSize HeaderTotalSays(std::int32_t headerTotal)
{
    if (headerTotal < 0)
        return {0, true};
    return {headerTotal, headerTotal >= SaturatedTotal()};
}

void WriteSegmentMarker(TStream& s)
{
    s.WriteBuffer(kSegmentMarker.data(), kSegmentMarker.size());
}

bool IsSegmentMarker(const std::uint8_t bytes[4])
{
    return std::memcmp(bytes, kSegmentMarker.data(), kSegmentMarker.size()) == 0;
}

void WriteEndRecord(TStream& s)
{
    WriteInt32(s, 0);
}

bool IsContinuationName(const std::string& name)
{
    return name.compare(0, std::strlen(kNextDiskPrefix), kNextDiskPrefix) == 0;
}

std::string VolumeDigits(unsigned volume)
{
    // The two zeros guarantee at least three characters, so the subtraction below cannot wrap: 57
    // gives "0057" and then "057".
    const std::string padded = "00" + std::to_string(volume);
    return padded.substr(padded.size() - 3);
}

std::string VolumeNameFromDigits(const std::string& archiveName, const std::string& digits)
{
    return ChangeFileExt(archiveName, "." + digits);
}

std::string VolumeName(const std::string& archiveName, unsigned volume)
{
    return VolumeNameFromDigits(archiveName, VolumeDigits(volume));
}

void WriteContinuationRecord(TStream& s, unsigned nextVolume)
{
    // Nine prefix characters and three digits make the 12 of kContinuationNameLength. Neither date
    // nor segment follows the name.
    const std::string name = std::string(kNextDiskPrefix) + VolumeDigits(nextVolume);
    WriteText(s, name);
}

std::string FileDetailsLine(const std::string& path, std::int32_t dosTime, std::int64_t size)
{
    return path + '\t' + std::to_string(dosTime) + '=' + std::to_string(size) + "\r\n";
}

bool ParseFileDetailsLine(std::string_view line, TFileDetails& out)
{
    const auto tab = line.find('\t');
    if (tab == std::string::npos)
        return false;
    // Searching from behind the tab lets a path hold "=" itself.
    const auto eq = line.find('=', tab + 1);
    if (eq == std::string::npos)
        return false;
    std::int32_t dos = 0;
    const char* first = line.data() + tab + 1;
    const char* last = line.data() + eq;
    // The number must fill the whole space between tab and "=": "12x" and an empty field fail,
    // "-1" passes.
    const auto [ptr, ec] = std::from_chars(first, last, dos);
    if (ec != std::errc() || ptr != last)
        return false;
    // out is first touched here, so a refused line leaves it unchanged. The size takes everything
    // after "=", a line ending included if the caller left one on.
    out.path = std::string(line.substr(0, tab));
    out.dosTime = dos;
    out.size = std::string(line.substr(eq + 1));
    return true;
}

}  // namespace backup
