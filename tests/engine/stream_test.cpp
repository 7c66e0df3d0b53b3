// The platform streams on their error paths: files that cannot be opened,
// short reads and writes, failing closes and seeks, a Ctrl-C during a read or
// write that blocks, and the edges of a memory stream.
#include "test_util.h"

#include "backup/archive_writer.h"
#include "platform/background_sync.h"
#include "platform/unique_fd.h"

#include "platform/exceptions.h"
#include "testing/fault_plan.h"
#include "platform/interrupt.h"
#include "platform/spool_file.h"
#include "platform/stream.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace backup;
using testutil::Bytes;
using Mode = TFileStream::TMode;

namespace {

bool DescriptorOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

// The message of what f throws, or "" when it throws nothing; fails the test
// unless it is an E.
template <typename E>
std::string Thrown(const std::function<void()>& f)
{
    try {
        f();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "another exception: " << e.what();
        return e.what();
    }
    ADD_FAILURE() << "nothing thrown";
    return {};
}

}  // namespace

TEST(Streams, OpenModesRefuseWhatTheyCannotTake)
{
    testutil::TempDir dir;
    const std::string file = dir.file("f.dat");
    testutil::WriteFileBytes(file, {1, 2, 3});
    const std::string readOnly = dir.file("ro.dat");
    testutil::WriteFileBytes(readOnly, {1});
    ::chmod(readOnly.c_str(), 0444);
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        const char* what;
        std::string path;
        Mode mode;
        int error;  // 0: opens
    };
    const Case cases[] = {
        {"a missing file", dir.file("missing"), Mode::OpenRead, ENOENT},
        {"a folder", dir.str(), Mode::OpenRead, EISDIR},
        {"a folder, for writing", dir.str(), Mode::OpenWrite, EISDIR},
        {"a folder as a set", dir.str(), Mode::OpenRegular, EISDIR},
        // Opened without blocking although no one writes it, then refused.
        {"a FIFO as a set", fifo, Mode::OpenRegular, EINVAL},
        {"a device as a set", "/dev/null", Mode::OpenRegular, EINVAL},
        {"a device", "/dev/null", Mode::OpenRead, 0},
        {"a regular file as a set", file, Mode::OpenRegular, 0},
        {"a file for writing", file, Mode::OpenWrite, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            TFileStream s(c.path, c.mode);
            EXPECT_EQ(c.error, 0) << "opened";
            EXPECT_EQ(s.FileName(), c.path);
        } catch (const EFOpenError& e) {
            EXPECT_EQ(e.Errno(), c.error);
            EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << e.what();
        }
    }
    if (::geteuid() != 0) {
        EXPECT_THROW(TFileStream(readOnly, Mode::OpenWrite), EFOpenError);
    }

    // Create replaces what was there and reads back what it wrote.
    {
        TFileStream s(file, Mode::Create);
        EXPECT_EQ(s.Size(), 0);
        s.WriteBuffer("abc", 3);
        s.SetPosition(0);
        char back[3] = {};
        s.ReadBuffer(back, 3);
        EXPECT_EQ(std::string(back, 3), "abc");
    }
    EXPECT_EQ(testutil::ReadFileBytes(file), (Bytes{'a', 'b', 'c'}));
    const std::string noFolder = dir.file("no/such/folder");
    EXPECT_NE(Thrown<EFCreateError>([&] { (void)TFileStream(noFolder, Mode::Create); }).find(noFolder), std::string::npos);
}

TEST(Streams, ShortReadsAndWrites)
{
    testutil::TempDir dir;
    const std::string path = dir.file("f.dat");
    testutil::WriteFileBytes(path, {1, 2, 3, 4, 5});
    TFileStream f(path, Mode::OpenRead);
    std::uint8_t buffer[8] = {};
    EXPECT_EQ(f.Read(buffer, 3), 3u);
    EXPECT_EQ(f.Read(buffer, 8), 2u) << "fewer at the end of the data";
    EXPECT_EQ(f.Read(buffer, 8), 0u);
    f.SetPosition(3);
    EXPECT_THROW(f.ReadBuffer(buffer, 3), EReadError) << "a full read cut short";
    f.ReadBuffer(buffer, 0);  // nothing asked, nothing missing

    // A stream that takes fewer bytes than offered, as a full target does:
    // the full write says so in the system's words for a full disk.
    TMemoryStream inner;
    class Short : public TStream {
    public:
        explicit Short(TStream& s) : s_(s) {}
        std::size_t Read(void* b, std::size_t n) override { return s_.Read(b, n); }
        std::size_t Write(const void* b, std::size_t n) override { return s_.Write(b, n > 2 ? 2 : n); }
        std::int64_t Seek(std::int64_t o, TSeekOrigin w) override { return s_.Seek(o, w); }

    private:
        TStream& s_;
    } shortTarget(inner);
    shortTarget.WriteBuffer("ab", 2);
    EXPECT_NE(Thrown<EWriteError>([&] { shortTarget.WriteBuffer("abc", 3); }).find(SystemErrorText(ENOSPC)),
              std::string::npos);
    // Size from seeks leaves the position where it was.
    shortTarget.SetPosition(1);
    EXPECT_EQ(shortTarget.Size(), 4);
    EXPECT_EQ(shortTarget.Position(), 1);
}

// Every operation of a file stream that the system fails, through the fault
// plan: the platform's exception, naming the file and the system's reason.
TEST(Streams, InjectedFaultsNameTheFileAndTheReason)
{
    testutil::TempDir dir;
    const std::string path = dir.file("f.dat");
    std::uint8_t buffer[3] = {1, 2, 3};
    struct Case {
        TFileOp op;
        std::function<std::string(TFileStream&)> run;  // the message thrown
    };
    const Case cases[] = {
        {TFileOp::Read, [&](TFileStream& f) { return Thrown<EReadError>([&] { f.Read(buffer, 3); }); }},
        {TFileOp::Write, [&](TFileStream& f) { return Thrown<EWriteError>([&] { f.Write(buffer, 3); }); }},
        {TFileOp::Seek, [&](TFileStream& f) { return Thrown<EReadError>([&] { f.Seek(1, TSeekOrigin::soBeginning); }); }},
        {TFileOp::Close, [&](TFileStream& f) { return Thrown<EWriteError>([&] { f.Close(); }); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FileOpName(c.op));
        TFileStream f(path, Mode::Create);
        const int fd = f.Handle();
        std::string message;
        {
            TFaultPlan plan(c.op, 0, false, EIO);
            TFaultPlanScope scope(plan);
            message = c.run(f);
            EXPECT_EQ(plan.failed, 1u);
        }
        EXPECT_NE(message.find(path), std::string::npos) << message;
        EXPECT_NE(message.find(SystemErrorText(EIO)), std::string::npos) << message;
        if (c.op == TFileOp::Close) {
            // The descriptor is gone even so; a second close has nothing to do.
            EXPECT_FALSE(DescriptorOpen(fd));
            EXPECT_EQ(f.Handle(), -1);
            f.Close();
        } else {
            // Once only: the stream works again.
            EXPECT_EQ(f.Write(buffer, 3), 3u);
            EXPECT_EQ(f.Seek(0, TSeekOrigin::soBeginning), 0);
            EXPECT_EQ(f.Read(buffer, 3), 3u);
            f.Close();
        }
    }

    testutil::WriteFileBytes(path, {1, 2, 3});
    TFaultPlan plan(TFileOp::Open, 0, true, EIO);
    TFaultPlanScope scope(plan);
    try {
        TFileStream f(path, Mode::OpenRead);
        ADD_FAILURE() << "opened";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Errno(), EIO);
    }
    try {
        TFileStream f(path, Mode::Create);
        ADD_FAILURE() << "created";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Errno(), EIO);
    }
    EXPECT_EQ(testutil::ReadFileBytes(path), (Bytes{1, 2, 3})) << "a create that failed truncated nothing";
}

TEST(Streams, ArchiveBufferSyncsOnTheWayAndFailedSyncsAreNotForgotten)
{
    // A volume of several sync steps: the syncs beside the writing succeed
    // and the file holds exactly what was written.
    testutil::TempDir dir;
    const std::string path = dir.file("volume");
    const Bytes chunk = testutil::RandomBytes(1 << 20, 5);
    {
        TFileStream file(path, Mode::Create);
        TWriteBuffer buffer;
        buffer.Attach(&file, file.Handle());
        for (int i = 0; i < 40; ++i)
            buffer.WriteBuffer(chunk.data(), chunk.size());
        buffer.Flush();
        EXPECT_EQ(buffer.FinishSyncs(), 0);
        buffer.Detach();
    }
    const Bytes written = testutil::ReadFileBytes(path);
    ASSERT_EQ(written.size(), 40u * chunk.size());
    EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), written.end() - static_cast<std::ptrdiff_t>(chunk.size())));

    // A sync that fails is told by the next Finish, once.
    TBackgroundSync syncs;
    syncs.Start(-1);
    EXPECT_EQ(syncs.Finish(), EBADF);
    EXPECT_EQ(syncs.Finish(), 0);
    const TFd fd(::open(path.c_str(), O_RDONLY));
    syncs.Start(fd.get());
    EXPECT_EQ(syncs.Finish(), 0);
}

TEST(Streams, SeeksOnAFile)
{
    testutil::TempDir dir;
    const std::string path = dir.file("f.dat");
    testutil::WriteFileBytes(path, {1, 2, 3, 4, 5, 6});
    TFileStream f(path, Mode::OpenRead);
    struct Case {
        std::int64_t offset;
        TSeekOrigin origin;
        std::int64_t expected;  // -1: refused
    };
    const Case cases[] = {
        {2, TSeekOrigin::soBeginning, 2}, {1, TSeekOrigin::soCurrent, 3},  {-1, TSeekOrigin::soEnd, 5},
        {0, TSeekOrigin::soEnd, 6},       {10, TSeekOrigin::soBeginning, 10},  // past the end: nothing to read
        {-1, TSeekOrigin::soBeginning, -1}, {-20, TSeekOrigin::soCurrent, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        const std::int64_t before = f.Position();
        if (c.expected < 0) {
            EXPECT_NE(Thrown<EReadError>([&] { f.Seek(c.offset, c.origin); }).find(path), std::string::npos);
            EXPECT_EQ(f.Position(), before) << "a refused seek moves nothing";
        } else {
            EXPECT_EQ(f.Seek(c.offset, c.origin), c.expected);
            EXPECT_EQ(f.Position(), c.expected);
        }
    }
    std::uint8_t b = 0;
    EXPECT_EQ(f.Read(&b, 1), 0u);
    EXPECT_EQ(f.Size(), 6);
}

TEST(Streams, MemoryStreamEdges)
{
    TMemoryStream m(Bytes{1, 2, 3});
    std::uint8_t buffer[4] = {};
    EXPECT_EQ(m.Read(buffer, 4), 3u);
    EXPECT_EQ(m.Read(buffer, 4), 0u) << "at the end";
    EXPECT_EQ(m.Write(buffer, 0), 0u);
    EXPECT_EQ(m.Size(), 3);

    // Refused seeks leave the position alone: before the start, and past
    // what a position can hold.
    m.SetPosition(1);
    for (const auto& [offset, origin] : {std::pair{-2, TSeekOrigin::soCurrent}, std::pair{-4, TSeekOrigin::soEnd},
                                         std::pair{-1, TSeekOrigin::soBeginning}})
        EXPECT_THROW(m.Seek(offset, origin), EReadError) << offset;
    EXPECT_THROW(m.Seek(INT64_MAX, TSeekOrigin::soCurrent), EReadError);
    EXPECT_THROW(m.Seek(INT64_MAX, TSeekOrigin::soEnd), EReadError);
    EXPECT_EQ(m.Position(), 1);

    // Past the end: nothing to read; a write there fills the gap with zeros.
    EXPECT_EQ(m.Seek(2, TSeekOrigin::soEnd), 5);
    EXPECT_EQ(m.Read(buffer, 1), 0u);
    m.WriteBuffer("\x09", 1);
    EXPECT_EQ(m.Data(), (Bytes{1, 2, 3, 0, 0, 9}));
    // Over the middle: overwritten in place.
    m.SetPosition(1);
    m.WriteBuffer("ab", 2);
    EXPECT_EQ(m.Text(), std::string("\x01" "ab\0\0\x09", 6));

    m.Clear();
    EXPECT_EQ(m.Size(), 0);
    EXPECT_EQ(m.Position(), 0);
    EXPECT_THROW(m.ReadBuffer(buffer, 1), EReadError);
}

// A read or write that blocks (a pipe, a stuck network file system) gives way
// to Ctrl-C; any other signal only interrupts it for a moment.
class InterruptedStreams : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::pipe(fds_), 0);
        struct sigaction sa {};
        sa.sa_handler = [](int) {
            if (gRequest)
                RequestInterrupt();
        };
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no restart: the blocked call returns EINTR
        ::sigaction(SIGUSR1, &sa, &old_);
    }
    void TearDown() override
    {
        stop_ = true;
        if (signaller_.joinable())
            signaller_.join();
        ::sigaction(SIGUSR1, &old_, nullptr);
        ClearInterrupt();
        gRequest = false;
        for (const int fd : fds_)
            if (fd >= 0)
                ::close(fd);
    }

    // Signals this thread every few milliseconds until the test ends, so
    // that one signal surely comes while the call blocks; after that many
    // signals it runs unblock once, which gives the call what it waits for.
    void SignalRepeatedly(int after, std::function<void()> unblock)
    {
        const pthread_t self = ::pthread_self();
        signaller_ = std::thread([this, self, after, unblock] {
            for (int i = 0; !stop_; ++i) {
                ::pthread_kill(self, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                if (i == after)
                    unblock();
            }
        });
    }
    // For a call that Ctrl-C should have ended: after some seconds it is
    // freed anyway, so that the test fails rather than hangs.
    void SignalRepeatedly()
    {
        const int reader = fds_[0];
        const int writer = fds_[1];
        SignalRepeatedly(2000, [reader, writer] {
            if (writer >= 0)
                (void)!::write(writer, "x", 1);
            if (reader >= 0) {
                char drain[65536];
                ::fcntl(reader, F_SETFL, O_NONBLOCK);
                while (::read(reader, drain, sizeof drain) > 0) {
                }
            }
        });
    }

    // The stream takes over its end of the pipe.
    TFileStream& Adopt(int which)
    {
        stream_ = std::make_unique<TFileStream>(fds_[which], "pipe");
        fds_[which] = -1;
        return *stream_;
    }

    static inline std::atomic<bool> gRequest{false};
    int fds_[2] = {-1, -1};
    struct sigaction old_ {};
    std::atomic<bool> stop_{false};
    std::thread signaller_;
    std::unique_ptr<TFileStream> stream_;
};

TEST_F(InterruptedStreams, CtrlCEndsABlockedRead)
{
    gRequest = true;
    TFileStream& in = Adopt(0);
    SignalRepeatedly();
    std::uint8_t b;
    EXPECT_NE(Thrown<EReadError>([&] { in.Read(&b, 1); }).find("pipe"), std::string::npos);
}

TEST_F(InterruptedStreams, CtrlCEndsABlockedWrite)
{
    gRequest = true;
    TFileStream& out = Adopt(1);
    SignalRepeatedly();
    const Bytes more(::fcntl(out.Handle(), F_GETPIPE_SZ) + 1, 7);  // more than the pipe holds
    EXPECT_THROW(out.Write(more.data(), more.size()), EWriteError);
}

TEST_F(InterruptedStreams, OtherSignalsAreRidden)
{
    TFileStream& in = Adopt(0);
    const int writer = fds_[1];
    SignalRepeatedly(10, [writer] { (void)!::write(writer, "x", 1); });
    std::uint8_t b = 0;
    EXPECT_EQ(in.Read(&b, 1), 1u);
    EXPECT_EQ(b, 'x');
}

// What a backup sets aside: appended across its buffer's blocks, a head
// written over afterwards, read back in pieces of any size; nothing of it
// can be found in the temporary folder, and a failed write says so.
TEST(SpoolFile, KeepsWhatWasAppendedAndLeavesNothingBehind)
{
    testutil::TempDir tmp;
    const char* old = std::getenv("TMPDIR");
    const std::string kept = old != nullptr ? old : "";
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    {
        TSpoolFile spool;
        std::string expected;
        for (int i = 0; expected.size() < 700'000; ++i) {
            const std::string piece = std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), 'x') + "\n";
            spool.Append(piece);
            expected += piece;
        }
        spool.Overwrite(0, "HEAD", 4);
        expected.replace(0, 4, "HEAD");
        EXPECT_EQ(spool.Size(), static_cast<std::int64_t>(expected.size()));
        EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));

        spool.SetPosition(0);
        std::string back;
        std::vector<char> buffer(70'001);
        for (std::size_t n = 1; back.size() < expected.size(); n = n * 3 % buffer.size() + 1)
            back.append(buffer.data(), spool.Read(buffer.data(), n));
        EXPECT_EQ(back, expected);
        EXPECT_EQ(spool.Read(buffer.data(), 1), 0u);

        TFaultPlan plan(TFileOp::Write, 0, true, ENOSPC);
        TFaultPlanScope scope(plan);
        EXPECT_NE(Thrown<EWriteError>([&] { spool.Overwrite(0, "x", 1); }).find("No space"), std::string::npos);
    }
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
    if (old != nullptr)
        ::setenv("TMPDIR", kept.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}
