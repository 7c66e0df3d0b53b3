// Streams: the archive, the sources and the restore targets all go through these.
//
// Read and Write move as many bytes as they can and report the count; ReadBuffer
// and WriteBuffer are the full reads and writes that the archive format relies
// on: a short read raises EReadError, a short write (a full disk included)
// raises EWriteError.
#pragma once

#include "platform/file_stamp.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace backup {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;
    virtual ~TStream() = default;

    // Reads up to n bytes; fewer only at the end of the data. Throws EReadError
    // when the system reports a failure.
    virtual std::size_t Read(void* buffer, std::size_t n) = 0;
    // Writes up to n bytes; fewer only when the target is full. Throws
    // EWriteError when the system reports a failure.
    virtual std::size_t Write(const void* buffer, std::size_t n) = 0;
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
    virtual std::int64_t Size();

    // Whether at least one more byte can be read: the position against the
    // size, or, on a stream whose size is not known, by reading one.
    virtual bool MoreFollows() { return Position() < Size(); }

    std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(std::int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }

    void ReadBuffer(void* buffer, std::size_t n);
    void WriteBuffer(const void* buffer, std::size_t n);
};

// A file opened through the system's descriptors; closed by its destructor.
class TFileStream : public TStream {
public:
    enum class TMode {
        OpenRead,   // existing file, read only; others may read and write it
        // Existing regular file, read only: a FIFO, device or folder is
        // refused without blocking (files named by the user, such as sets).
        OpenRegular,
        OpenWrite,  // existing file, write only (a continued restore target)
        OpenReadNoFollow,  // OpenRead, but a link in the last part of the name is refused
        Create,     // new empty file, replacing one of the same name; read and write
    };

    TFileStream(const std::string& fileName, TMode mode);
    // Takes over an already open descriptor (a temporary file made safely).
    TFileStream(int fd, std::string fileName);
    ~TFileStream() override;

    std::size_t Read(void* buffer, std::size_t n) override;
    std::size_t Write(const void* buffer, std::size_t n) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override;
    // Makes the file size bytes long (a hole where it grows); throws
    // EWriteError when the system refuses.
    void SetSize(std::int64_t size);
    // Reads at least `least` and at most `most` bytes, taking what each system
    // call gives; fewer than `least` only at the end of the data.
    std::size_t ReadAtLeast(void* buffer, std::size_t least, std::size_t most);

    // Closes the file now and reports a failed close (data the system could
    // not store after all) as EWriteError. The destructor closes silently.
    void Close();

    int Handle() const { return fd_; }
    const std::string& FileName() const { return fileName_; }
    // The file as the open found it (the Open modes; nothing otherwise).
    const std::optional<TFileStamp>& StampAtOpen() const { return stampAtOpen_; }

private:
    int fd_ = -1;
    std::string fileName_;
    std::optional<TFileStamp> stampAtOpen_;
};

// A growable block of memory.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<std::uint8_t> data) : data_(std::move(data)) {}

    std::size_t Read(void* buffer, std::size_t n) override;
    std::size_t Write(const void* buffer, std::size_t n) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(data_.size()); }

    const std::vector<std::uint8_t>& Data() const { return data_; }
    std::string Text() const { return std::string(data_.begin(), data_.end()); }
    void Clear();

private:
    std::vector<std::uint8_t> data_;
    std::size_t pos_ = 0;
};

}  // namespace backup
