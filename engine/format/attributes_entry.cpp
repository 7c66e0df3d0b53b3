/*
 * Packs attribute records into one byte string and unpacks such a string again, refusing it at the
 * first field that doesn't hold up. Writing goes through BeginAttributes, then one
 * AppendAttrRecord per record; EncodeAttributes does both for a vector. Reading runs the other
 * way: DecodeAttributes checks mark, version and count, cuts out each record by its length and has
 * ReadRecord take the fields from that slice alone. Writer and reader share no field table, so the
 * order of the Put calls and of the reads must change together.
 */
#include "format/attributes_entry.h"

#include "run/run_error.h"

#include <cstdio>
#include <cstring>

namespace backup {

namespace {

// Four characters without a closing NUL, so it is written and compared by size, never as a C
// string.
constexpr char kMagic[4] = {'B', 'K', 'A', 'T'};
// kind, eleven 32-bit fields (lengths, numbers and the count), one 64-bit.
constexpr std::size_t kMinRecordBody = 1 + 4 * 11 + 8;
// This holds for the record as a whole, beside the bounds of its fields: 1024 attribute values of
// 65536 bytes would fill it by themselves.
constexpr std::size_t kMaxRecordBody = 64 * 1024 * 1024;

// Lowest byte first whatever the machine's own order: 0x01020304 goes out as 04 03 02 01.
void PutU32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void PutU64(std::string& out, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// The reader's caps are not applied here; a caller has to keep within them for the entry to be
// readable again.
void PutText(std::string& out, const std::string& text)
{
    PutU32(out, static_cast<std::uint32_t>(text.size()));
    out += text;
}

EBackupError Bad(const std::string& what)
{
    return EBackupError("The attributes entry is damaged: " + what);
}

// Reads fields from a bounded range; every read is checked against what is left.
class TFieldReader {
public:
    explicit TFieldReader(std::string_view bytes) : rest_(bytes) {}
    std::size_t Left() const { return rest_.size(); }
    // The view returned points into the entry's own bytes and copies nothing, so it is valid only
    // as long as they are. On a throw nothing has been consumed.
    std::string_view Take(std::size_t n, const char* what)
    {
        if (n > rest_.size())
            throw Bad(std::string(what) + " runs past the end");
        const std::string_view part = rest_.substr(0, n);
        rest_.remove_prefix(n);
        return part;
    }
    std::uint8_t U8(const char* what) { return static_cast<std::uint8_t>(Take(1, what)[0]); }
    std::uint32_t U32(const char* what)
    {
        const std::string_view b = Take(4, what);
        std::uint32_t v = 0;
        // The highest byte comes last in the entry, so folding starts there and each step moves it
        // up by eight bits.
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | static_cast<std::uint8_t>(b[static_cast<std::size_t>(i)]);
        return v;
    }
    std::uint64_t U64(const char* what)
    {
        const std::string_view b = Take(8, what);
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i)
            v = (v << 8) | static_cast<std::uint8_t>(b[static_cast<std::size_t>(i)]);
        return v;
    }
    std::string Text(std::size_t cap, const char* what)
    {
        const std::uint32_t n = U32(what);
        // Checked before the copy, so a huge length is refused without sizing a string.
        if (n > cap)
            throw Bad(std::string(what) + " is " + std::to_string(n) + " bytes long, more than " + std::to_string(cap));
        return std::string(Take(n, what));
    }

private:
    std::string_view rest_;
};

// Into r, a record made in its place in the vector.
void ReadRecord(TFieldReader& in, TAttrRecord& r)
{
    const std::uint8_t kind = in.U8("a kind");
    if (kind < static_cast<std::uint8_t>(TAttrKind::File) || kind > static_cast<std::uint8_t>(TAttrKind::Unchanged))
        throw Bad("unknown kind " + std::to_string(kind));
    r.kind = static_cast<TAttrKind>(kind);
    r.path = in.Text(kMaxAttrPath, "a path");
    if (r.path.empty())
        throw Bad("an empty path");
    r.mode = in.U32("a mode");
    // File type bits count as damage too: 0100644 is refused, 0644 passes.
    if ((r.mode & ~07777u) != 0)
        throw Bad("a mode of " + std::to_string(r.mode));  // only permission bits are ever written
    r.uid = in.U32("an owner");
    r.gid = in.U32("a group");
    r.user = in.Text(kMaxAttrOwnerName, "an owner's name");
    r.group = in.Text(kMaxAttrOwnerName, "a group's name");
    // The signed seconds travel as their two's complement bits, so times before 1970 survive the
    // round trip.
    r.mtimeSec = static_cast<std::int64_t>(in.U64("a time"));
    r.mtimeNsec = in.U32("a time");
    if (r.mtimeNsec >= 1000000000u)
        throw Bad("a time's nanoseconds are " + std::to_string(r.mtimeNsec));
    r.target = in.Text(kMaxAttrTarget, "a link's target");
    if (r.kind == TAttrKind::Link && r.target.empty())
        throw Bad("a link without a target");
    // A length-prefixed text can carry a NUL, but a C string would end there and name something
    // else.
    if (r.target.find('\0') != std::string::npos || r.path.find('\0') != std::string::npos)
        throw Bad("a NUL in a name");
    r.linkGroup = in.U32("a link group");
    r.checksum = in.Text(kMaxAttrChecksum, "a checksum");
    const std::uint32_t count = in.U32("an attribute count");
    // Each takes at least its two lengths.
    if (count > kMaxXattrs || count > in.Left() / 8)
        throw Bad("an attribute count of " + std::to_string(count));
    // The count has just been measured against the bytes left, so this reservation stays in
    // proportion to the input.
    r.xattrs.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        TXattr x;
        x.name = in.Text(kMaxXattrName, "an attribute's name");
        x.value = in.Text(kMaxXattrValue, "an attribute's value");
        if (x.name.empty() || x.name.find('\0') != std::string::npos)
            throw Bad("an attribute without a name");
        r.xattrs.push_back(std::move(x));
    }
}

}  // namespace

bool IsReservedEntryName(const std::string& name)
{
    return name.rfind(kReservedPrefix, 0) == 0;
}

// The count goes out before the records, so it must equal the number of AppendAttrRecord calls
// that follow; DecodeAttributes refuses an entry where they differ.
void BeginAttributes(std::string& out, std::uint32_t count)
{
    out.append(kMagic, sizeof kMagic);
    PutU32(out, kAttributesVersion);
    PutU32(out, count);
}

void AppendAttrRecord(std::string& out, const TAttrRecord& r)
{
    // The body is written in place and its length put before it after.
    const std::size_t lengthAt = out.size();
    // Holds the place of the length. An offset is kept rather than a pointer, because appending
    // may move the string's buffer.
    PutU32(out, 0);
    out.push_back(static_cast<char>(r.kind));
    PutText(out, r.path);
    PutU32(out, r.mode & 07777);
    PutU32(out, r.uid);
    PutU32(out, r.gid);
    PutText(out, r.user);
    PutText(out, r.group);
    PutU64(out, static_cast<std::uint64_t>(r.mtimeSec));
    PutU32(out, r.mtimeNsec);
    PutText(out, r.target);
    PutU32(out, r.linkGroup);
    PutText(out, r.checksum);
    PutU32(out, static_cast<std::uint32_t>(r.xattrs.size()));
    for (const TXattr& x : r.xattrs) {
        PutText(out, x.name);
        PutText(out, x.value);
    }
    // The four length bytes don't count themselves. A record with the path "/a" and all other
    // texts and attributes empty has 53 + 2 = 55 bytes, stored as 37 00 00 00 in hex.
    const auto length = static_cast<std::uint32_t>(out.size() - lengthAt - 4);
    for (int i = 0; i < 4; ++i)
        out[lengthAt + static_cast<std::size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xff);
}

std::string EncodeAttributes(const std::vector<TAttrRecord>& records)
{
    std::string out;
    BeginAttributes(out, static_cast<std::uint32_t>(records.size()));
    for (const TAttrRecord& r : records)
        AppendAttrRecord(out, r);
    return out;
}

// All or nothing: a throw at any record discards those already read. An entry with a count of 0
// and nothing after it gives an empty vector.
std::vector<TAttrRecord> DecodeAttributes(std::string_view bytes)
{
    if (bytes.size() > kMaxAttributesEntry)
        throw Bad("it is larger than " + std::to_string(kMaxAttributesEntry) + " bytes");
    TFieldReader in(bytes);
    if (std::memcmp(in.Take(4, "its mark").data(), kMagic, 4) != 0)
        throw Bad("it does not begin with its mark");
    const std::uint32_t version = in.U32("its version");
    if (version == 0)
        throw Bad("version 0");
    const std::uint32_t count = in.U32("its record count");
    // Every record needs at least 4 + 53 = 57 bytes, so 100 bytes left can back one record but not
    // two. This must come before the reserve below.
    if (count > in.Left() / (4 + kMinRecordBody))
        throw Bad("a record count of " + std::to_string(count) + " in " + std::to_string(in.Left()) + " bytes");
    std::vector<TAttrRecord> records;
    records.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t length = in.U32("a record's length");
        if (length < kMinRecordBody || length > kMaxRecordBody)
            throw Bad("a record of " + std::to_string(length) + " bytes");
        // The slice keeps a wrong field length from reaching into the next record, and the outer
        // reader already stands behind this one.
        TFieldReader body(in.Take(length, "a record"));
        ReadRecord(body, records.emplace_back());
        // What a later version adds at a record's end is passed over.
        if (version == kAttributesVersion && body.Left() != 0)
            throw Bad("a record longer than its fields");
    }
    if (in.Left() != 0)
        throw Bad(std::to_string(in.Left()) + " bytes after the last record");
    return records;
}

const char* AttrKindName(TAttrKind kind)
{
    switch (kind) {
    case TAttrKind::File: return "file";
    case TAttrKind::Folder: return "folder";
    case TAttrKind::Link: return "link";
    case TAttrKind::Fifo: return "fifo";
    case TAttrKind::Unchanged: return "unchanged";
    }
    // Reached only by a value outside the enumerators, which ReadRecord refuses.
    return "?";
}

std::string ModeText(std::uint32_t mode)
{
    // The mask leaves at most four octal digits, so text and NUL fit: 420 gives "0644".
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace backup
