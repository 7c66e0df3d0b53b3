/*
 * Builds archive volumes in memory, byte by byte. Each building call appends to the last body in
 * bodies_, so the order of calls is the order of bytes, and nothing here checks that the result is
 * well formed. nextVolume() closes the current body with a continuation record and opens an empty
 * one. The header is kept out of the bodies: volumes() puts it in front of a copy of the first
 * one, once the counts are known.
 */
#include "archive_builder.h"

#include "format/archive_format.h"
#include "codec/chunk_codec.h"

#include <algorithm>

namespace testutil {

using namespace backup;

namespace {

void AppendRecords(Bytes& out, TChunkEncoder& encoder, const std::uint8_t* data, std::size_t n)
{
    const TEncodedChunk chunk = encoder.Encode(data, n);
    out.insert(out.end(), chunk.record, chunk.record + chunk.recordSize);
}

Bytes Int32(std::int32_t v)
{
    return ByteBuilder().i32(v).data();
}

}  // namespace

Bytes EncodeSegment(const Bytes& data, TCompressionLevel level)
{
    TChunkEncoder encoder(ZlibLevel(level));
    Bytes out = ByteBuilder().marker().data();
    // Empty data skip the loop and leave a marker followed directly by the zero record. 40000
    // bytes give chunks of 16384, 16384 and 7232.
    for (std::size_t off = 0; off < data.size(); off += kChunkSize)
        AppendRecords(out, encoder, data.data() + off, std::min<std::size_t>(kChunkSize, data.size() - off));
    const Bytes end = Int32(0);
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

ArchiveBuilder::ArchiveBuilder(std::string title, TCompressionLevel level) : title_(std::move(title)), level_(level)
{
}

ArchiveBuilder& ArchiveBuilder::totals(std::int32_t totalSize, std::int32_t fileCount)
{
    fixedTotals_ = true;
    totalSize_ = totalSize;
    fileCount_ = fileCount;
    return *this;
}

ArchiveBuilder& ArchiveBuilder::details(const std::string& text)
{
    // Goes through entry(), not file(), so the list's bytes count in the header's total but the
    // list does not count as a file.
    entry(kFileListName, 0);
    raw(EncodeSegment(Bytes(text.begin(), text.end()), level_));
    dataBytes_ += static_cast<std::int64_t>(text.size());
    return *this;
}

ArchiveBuilder& ArchiveBuilder::file(const std::string& name, std::int32_t dos, const Bytes& data,
                                     const std::vector<int>& splitAfterChunks)
{
    entry(name, dos);
    ++files_;
    dataBytes_ += static_cast<std::int64_t>(data.size());
    TChunkEncoder encoder(ZlibLevel(level_));
    raw(ByteBuilder().marker().data());
    int chunk = 0;
    // A segment cannot run across volumes: it is closed with a zero record before the
    // continuation, and the new volume starts with a marker of its own.
    auto split = [&] {
        raw(Int32(0));
        nextVolume();
        raw(ByteBuilder().marker().data());
    };
    for (std::size_t off = 0; off < data.size(); off += kChunkSize, ++chunk) {
        if (std::count(splitAfterChunks.begin(), splitAfterChunks.end(), chunk) != 0)
            split();
        AppendRecords(current(), encoder, data.data() + off, std::min<std::size_t>(kChunkSize, data.size() - off));
    }
    // The loop tests a count only before a chunk it is about to write, so a split after the last
    // chunk is made here. With two chunks and {2}, the new volume holds an empty segment.
    if (std::count(splitAfterChunks.begin(), splitAfterChunks.end(), chunk) != 0)
        split();
    return raw(Int32(0));
}

ArchiveBuilder& ArchiveBuilder::entry(const std::string& name, std::int32_t dos)
{
    return raw(ByteBuilder().lenText(name).i32(dos).data());
}

ArchiveBuilder& ArchiveBuilder::raw(const Bytes& bytes)
{
    current().insert(current().end(), bytes.begin(), bytes.end());
    return *this;
}

ArchiveBuilder& ArchiveBuilder::nextVolume()
{
    // The body being closed has number size(), so with one body the record names volume 2.
    const unsigned next = static_cast<unsigned>(bodies_.size()) + 1;
    raw(ByteBuilder().lenText(std::string(kNextDiskPrefix) + VolumeDigits(next)).data());
    bodies_.emplace_back();
    return *this;
}

ArchiveBuilder& ArchiveBuilder::end()
{
    return raw(Int32(0));
}

std::vector<Bytes> ArchiveBuilder::volumes() const
{
    std::vector<Bytes> out = bodies_;
    const std::int32_t total = fixedTotals_ ? totalSize_ : static_cast<std::int32_t>(dataBytes_);
    const std::int32_t count = fixedTotals_ ? fileCount_ : files_;
    Bytes header = ByteBuilder().lenText(title_).i32(total).i32(count).data();
    out.front().insert(out.front().begin(), header.begin(), header.end());
    return out;
}

void ArchiveBuilder::writeTo(const std::string& path) const
{
    const std::vector<Bytes> vols = volumes();
    for (std::size_t i = 0; i < vols.size(); ++i)
        WriteFileBytes(i == 0 ? path : VolumeName(path, static_cast<unsigned>(i + 1)), vols[i]);
}

}  // namespace testutil
