/*
 * Decodes the volumes of an archive held in memory and gathers what it meets in a WalkedArchive.
 * WalkArchive reads the header, then one name after another, and lends its cursor to ReadSegment,
 * which appends to the latest entry; a continuation record moves the cursor to the next volume and
 * goes on with the same entry. Running out of bytes ends the walk with a flag and keeps the
 * results so far, while a layout violation leaves as std::runtime_error.
 */
#include "archive_walker.h"

#include <cstring>
#include <filesystem>
#include <zlib.h>

namespace testutil {

namespace {

struct Truncated {};

// Points into the caller's bytes, which must outlive it; being a pointer, it can be reassigned for
// the next volume. Take() checks before it moves, so pos_ stays within the size and Left() cannot
// wrap.
class Cursor {
public:
    explicit Cursor(const Bytes& b) : b_(&b) {}
    bool AtEnd() const { return pos_ >= b_->size(); }
    std::size_t Pos() const { return pos_; }
    std::size_t Left() const { return b_->size() - pos_; }
    const std::uint8_t* Take(std::size_t n)
    {
        if (Left() < n)
            throw Truncated{};
        const std::uint8_t* p = b_->data() + pos_;
        pos_ += n;
        return p;
    }
    std::int32_t I32()
    {
        const std::uint8_t* p = Take(4);
        // Low byte first. The top byte is shifted as unsigned because a set high bit would not fit
        // an int: 00 C0 FF FF gives -16384.
        return static_cast<std::int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24));
    }
    std::string Text(std::int32_t n)
    {
        // Converted to size_t, a negative length would be huge and pass for truncation instead of
        // a layout error.
        if (n < 0)
            throw std::runtime_error("negative text length");
        const std::uint8_t* p = Take(static_cast<std::size_t>(n));
        return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
    }

private:
    const Bytes* b_;
    std::size_t pos_ = 0;
};

void ReadSegment(Cursor& c, WalkedEntry& e)
{
    const std::uint8_t* m = c.Take(4);
    if (std::memcmp(m, "EC2\0", 4) != 0)
        throw std::runtime_error("bad segment marker in " + e.name);
    ++e.segments;
    for (;;) {
        const std::int32_t len = c.I32();
        if (len == 0)
            return;
        if (len > 16384 || len < -16384)
            throw std::runtime_error("record length beyond one chunk in " + e.name);
        // Every chunk before this one must have been a full one.
        if (!e.chunkSizes.empty() && e.chunkSizes.back() != 16384)
            throw std::runtime_error("a short chunk before the last in " + e.name);
        // The sign tells the form: 100 means 100 bytes of zlib data, -100 means 100 bytes stored
        // as they are.
        const auto size = static_cast<std::size_t>(len > 0 ? len : -len);
        const std::uint8_t* payload = c.Take(size);
        std::size_t decoded = size;
        if (len > 0) {
            // The buffer holds exactly one chunk, so a payload that inflates to more makes
            // uncompress fail and is rejected.
            Bytes out(16384);
            uLongf outLen = out.size();
            if (uncompress(out.data(), &outLen, payload, size) != Z_OK)
                throw std::runtime_error("payload does not inflate in " + e.name);
            decoded = outLen;
            e.data.insert(e.data.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(outLen));
        } else {
            e.data.insert(e.data.end(), payload, payload + size);
        }
        e.chunkLengths.push_back(len);
        // Kept per entry, not per segment, so the check for a short chunk also spans a volume
        // split.
        e.chunkSizes.push_back(decoded);
    }
}

}  // namespace

WalkedArchive WalkArchive(const std::vector<Bytes>& volumes)
{
    WalkedArchive a;
    if (volumes.empty())
        return a;
    std::size_t vol = 0;
    Cursor c(volumes[0]);
    try {
        a.title = c.Text(c.I32());
        a.totalSize = c.I32();
        a.fileCount = c.I32();
        for (;;) {
            if (c.AtEnd())
                throw Truncated{};
            const std::int32_t len = c.I32();
            if (len == 0) {
                a.complete = true;
                a.trailingBytes = c.Left();
                if (vol + 1 != volumes.size())
                    throw std::runtime_error("end of archive before the last volume");
                return a;
            }
            const std::string name = c.Text(len);
            if (name.rfind("NEXT:DISK", 0) == 0) {
                if (a.entries.empty())
                    throw std::runtime_error("continuation without an entry");
                a.continuations.push_back(name);
                a.volumeEnds.push_back(c.Pos());
                if (c.Left() != 0)
                    throw std::runtime_error("bytes after a continuation record");
                // A continuation to a volume that was not passed in counts as truncation, not as a
                // layout error.
                if (++vol >= volumes.size())
                    throw Truncated{};
                c = Cursor(volumes[vol]);
                ReadSegment(c, a.entries.back());
                continue;
            }
            WalkedEntry e;
            e.name = name;
            e.dosTime = c.I32();
            // Stored before its segment is read, so that an entry cut short keeps the chunks
            // decoded up to there.
            a.entries.push_back(std::move(e));
            ReadSegment(c, a.entries.back());
        }
    } catch (const Truncated&) {
        a.truncated = true;
    }
    return a;
}

std::vector<Bytes> ReadVolumes(const std::string& archivePath)
{
    std::vector<Bytes> volumes;
    volumes.push_back(ReadFileBytes(archivePath));
    const std::filesystem::path first(archivePath);
    for (unsigned k = 2;; ++k) {
        std::string digits = "00" + std::to_string(k);
        // Keeps the last three digits: 2 becomes "002" and 12 goes from "0012" to "012". The first
        // number without a file ends the search.
        digits = digits.substr(digits.size() - 3);
        std::filesystem::path next = first;
        next.replace_extension("." + digits);
        if (!std::filesystem::exists(next))
            break;
        volumes.push_back(ReadFileBytes(next.string()));
    }
    return volumes;
}

}  // namespace testutil
