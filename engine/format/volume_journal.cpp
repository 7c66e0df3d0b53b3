#include "format/volume_journal.h"

#include "format/side_files.h"
#include "platform/exceptions.h"
#include "platform/file_system.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace backup {

namespace {

// Names are bytes: written as hex, so that any name fits a line.
std::string Hex(const std::string& s)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() * 2 + 1);
    out += '=';  // an empty name is still a word
    for (const unsigned char c : s) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

std::optional<std::string> Unhex(const std::string& word)
{
    if (word.empty() || word[0] != '=' || word.size() % 2 != 1)
        return std::nullopt;
    std::string out;
    for (std::size_t i = 1; i < word.size(); i += 2) {
        const auto nibble = [](char c) -> int {
            return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        };
        const int hi = nibble(word[i]);
        const int lo = nibble(word[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

void SyncFolder(const std::string& path)
{
    const std::string dir = ExtractFileDir(path);
    const TFd folder(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0)
        (void)::fsync(folder.get());
}

std::string Id(const TFileId& id)
{
    return std::to_string(id.dev) + " " + std::to_string(id.ino);
}

struct TStep {
    char kind = 0;  // 'A' moved aside, 'N' named, 'C' completed
    std::string name;
    std::string other;  // A: the aside name; N: the file it displaced
    TFileId id;         // A: the file moved; N: the new volume
    TFileId otherId;    // N: the file displaced
};

}  // namespace

TVolumeJournal::TVolumeJournal(std::string archiveName) : path_(JournalFileName(archiveName)) {}

TVolumeJournal::~TVolumeJournal() = default;

void TVolumeJournal::Append(const std::string& line)
{
    if (!fd_) {
        auto fd = std::make_unique<TFd>(
            ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd->get() < 0)
            throw EWriteError(WithReason(path_, SystemErrorText(errno)));
        fd_ = std::move(fd);
        SyncFolder(path_);
    }
    const std::string text = line + "\n";
    if (::write(fd_->get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::fdatasync(fd_->get()) != 0)
        throw EWriteError(WithReason(path_, SystemErrorText(errno)));
}

void TVolumeJournal::MovedAside(const std::string& name, const TFileId& moved, const std::string& aside)
{
    Append("A " + Hex(name) + " " + Hex(aside) + " " + Id(moved) + " 0 0");
}

void TVolumeJournal::Named(const std::string& name, const TFileId& id, const std::string& displaced,
                           const TFileId& displacedId)
{
    Append("N " + Hex(name) + " " + Hex(displaced) + " " + Id(id) + " " + Id(displacedId));
}

void TVolumeJournal::Completed()
{
    Append("C");
}

void TVolumeJournal::Remove()
{
    if (!fd_)
        return;
    fd_.reset();
    (void)::unlink(path_.c_str());
    SyncFolder(path_);
}

void TVolumeJournal::Recover(const std::string& archiveName)
{
    RecoverFile(JournalFileName(archiveName));
}

void TVolumeJournal::RecoverFile(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return;
    if (!S_ISREG(st.st_mode))
        throw EWriteError(WithReason(path, "not a regular file"));
    std::ifstream in(path, std::ios::binary);
    std::vector<TStep> steps;
    bool completed = false;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        TStep step;
        std::string a, b;
        words >> step.kind;
        if (step.kind == 'C') {
            completed = true;
            continue;
        }
        words >> a >> b;
        const auto name = Unhex(a);
        const auto other = Unhex(b);
        if (!name || !other)
            break;  // a step cut short by the end of the run was never taken
        step.name = *name;
        step.other = *other;
        unsigned long long dev = 0, ino = 0, otherDev = 0, otherIno = 0;
        if ((step.kind != 'N' && step.kind != 'A') || !(words >> dev >> ino >> otherDev >> otherIno))
            break;
        step.id = {static_cast<dev_t>(dev), static_cast<ino_t>(ino)};
        step.otherId = {static_cast<dev_t>(otherDev), static_cast<ino_t>(otherIno)};
        steps.push_back(step);
    }
    // Only the very file that was moved goes back: a name made to receive
    // it may still hold an empty file, or the new volume.
    const auto moveBack = [](const std::string& from, const TFileId& moved, const std::string& to) {
        const std::optional<TFileId> there = FileIdOf(from);
        if (!there || !(*there == moved))
            return;
        if (::rename(from.c_str(), to.c_str()) != 0)
            throw EWriteError(WithReason(to, SystemErrorText(errno)));
    };
    if (completed) {
        // The new archive is whole: what it replaced goes, and the previous
        // archive's later volumes it did not replace come back.
        for (const TStep& step : steps) {
            if (step.kind == 'N' && !step.other.empty() && FileIdOf(step.other) == std::optional<TFileId>(step.otherId))
                (void)::unlink(step.other.c_str());
        }
        for (const TStep& step : steps) {
            if (step.kind != 'A' || FileIdOf(step.other) != std::optional<TFileId>(step.id))
                continue;
            if (::access(step.name.c_str(), F_OK) != 0)
                moveBack(step.other, step.id, step.name);
            else
                (void)::unlink(step.other.c_str());
        }
    } else {
        // Undone in the opposite order: the new volumes go, and every file
        // they displaced or that was moved aside takes its name again.
        for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
            if (step->kind == 'N') {
                // Before a swap the displaced file's place still holds the
                // new volume: only what is not the new volume goes back.
                if (FileIdOf(step->name) == std::optional<TFileId>(step->id))
                    (void)::unlink(step->name.c_str());
                if (!step->other.empty())
                    moveBack(step->other, step->otherId, step->name);
            } else {
                moveBack(step->other, step->id, step->name);
            }
        }
    }
    SyncFolder(path);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw EWriteError(WithReason(path, SystemErrorText(errno)));
    SyncFolder(path);
}

}  // namespace backup
