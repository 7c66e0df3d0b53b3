/*
 * Turns run records and overdue notices into JSON lines at the end of one log, and folds that log
 * back into a history for each schedule. Both kinds of line go through one append routine, which
 * keeps lines whole and turns write errors into EScheduleError. Reading is lenient instead: broken
 * lines are skipped, and fields that are missing or of the wrong type become empty or zero. Lines
 * count in file order, so a later one overrides an earlier one.
 */
#include "run_log.h"

#include "schedule_clock.h"
#include "scheduled_set.h"

#include "platform/unique_fd.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace backup {

namespace {

using nlohmann::json;
// Written in the order the fields are read best.
using ordered = nlohmann::ordered_json;

constexpr char kLogName[] = "runs.log";

ordered TextOrNull(const std::string& text)
{
    return text.empty() ? ordered(nullptr) : ordered(text);
}

std::string TextOf(const json& j, const char* key)
{
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::int64_t NumberOf(const json& j, const char* key)
{
    // A missing number, a fraction such as 12.5 or a number in quotes all read as 0, which for a
    // time means the epoch.
    const auto it = j.find(key);
    return it != j.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

// Paths are the file system's bytes; a name that is no UTF-8 is written with
// its odd bytes replaced, since JSON carries text only.
std::string Dump(const ordered& j)
{
    // The indent of -1 keeps the whole object on one line, and line ends inside strings are
    // escaped, so the reader can split the log at line ends.
    return j.dump(-1, ' ', false, ordered::error_handler_t::replace);
}

void AppendLine(const std::string& line)
{
    const std::string path = RunLogPath();
    MakePrivateFolders(BackupStateFolder());
    // Opened for reading too, because the last byte is looked at below. O_APPEND places the write
    // at the current end of the file, even when another process has added a line since.
    TFd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    const auto fail = [&path](int err) {
        throw EScheduleError(WithReason("cannot write the run log " + path, SystemErrorText(err)));
    };
    if (fd.get() < 0)
        fail(errno);
    std::string text = line + "\n";
    struct stat st {};
    // Starts as a line end so that an empty log, or one whose last byte cannot be read, gets no
    // extra line end before the record.
    char last = '\n';
    if (::fstat(fd.get(), &st) == 0 && st.st_size > 0 && ::pread(fd.get(), &last, 1, st.st_size - 1) == 1 &&
        last != '\n')
        text.insert(text.begin(), '\n');  // a line cut short stays a line of its own
    // One write, so that runs of two sets at once never mix their lines.
    const ssize_t written = ::write(fd.get(), text.data(), text.size());
    if (written < 0)
        fail(errno);
    // A short write sets no errno, so it is reported as a full disk. The part that was written
    // stays, and the next append starts a fresh line after it.
    if (static_cast<std::size_t>(written) != text.size())
        fail(ENOSPC);
    if (::fdatasync(fd.get()) != 0)
        fail(errno);
    if (const int err = fd.Close())
        fail(err);
}

std::optional<TRunRecord> RecordOf(const json& j)
{
    // Strict only about the type: an outcome other than "completed" counts as a failure, and an
    // unknown kind is left unset.
    if (TextOf(j, "type") != "run")
        return std::nullopt;
    TRunRecord r;
    r.time = static_cast<std::time_t>(NumberOf(j, "time"));
    r.set = TextOf(j, "set");
    r.schedule = TextOf(j, "schedule");
    r.completed = TextOf(j, "outcome") == "completed";
    const std::string kind = TextOf(j, "kind");
    if (kind == "full")
        r.kind = TArchiveKind::Full;
    else if (kind == "incremental")
        r.kind = TArchiveKind::Incremental;
    r.files = NumberOf(j, "files");
    r.bytes = NumberOf(j, "bytes");
    r.archive = TextOf(j, "archive");
    r.error = TextOf(j, "error");
    if (const auto it = j.find("pruned"); it != j.end() && it->is_array())
        for (const json& name : *it)
            if (name.is_string())
                r.pruned.push_back(name.get<std::string>());
    return r;
}

}  // namespace

std::string RunLogPath()
{
    return BackupStateFolder() + "/" + kLogName;
}

std::string RunRecordLine(const TRunRecord& r)
{
    ordered pruned = ordered::array();
    for (const std::string& name : r.pruned)
        pruned.push_back(name);
    // Only "time" is read back; "date" is the same moment in local time for people who open the
    // log.
    const ordered j = {
        {"type", "run"},
        {"time", static_cast<std::int64_t>(r.time)},
        {"date", FormatLocalTime(r.time, "%Y-%m-%d %H:%M:%S")},
        {"set", r.set},
        {"schedule", r.schedule},
        {"outcome", r.completed ? "completed" : "failed"},
        {"kind", r.kind ? ordered(ArchiveKindName(*r.kind)) : ordered(nullptr)},
        {"files", r.files},
        {"bytes", r.bytes},
        {"archive", TextOrNull(r.archive)},
        {"error", TextOrNull(r.error)},
        {"pruned", pruned},
    };
    return Dump(j);
}

void AppendRunRecord(const TRunRecord& record)
{
    AppendLine(RunRecordLine(record));
}

void AppendOverdueNotice(const std::string& schedule, std::time_t time)
{
    AppendLine(Dump(ordered{{"type", "overdue"}, {"time", static_cast<std::int64_t>(time)}, {"schedule", schedule}}));
}

std::map<std::string, TRunHistory> ReadRunHistory()
{
    std::map<std::string, TRunHistory> history;
    std::ifstream in(RunLogPath(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // The last argument turns exceptions off, so a broken line comes back as a discarded value
        // and is skipped instead of ending the read.
        const json j = json::parse(line, nullptr, false);
        if (j.is_discarded() || !j.is_object())
            continue;
        const std::string schedule = TextOf(j, "schedule");
        if (schedule.empty())
            continue;
        TRunHistory& h = history[schedule];
        const std::string type = TextOf(j, "type");
        if (type == "overdue") {
            h.lastOverdueNotice = static_cast<std::time_t>(NumberOf(j, "time"));
        } else if (auto record = RecordOf(j)) {
            // A failure does not wipe out an earlier success: a run completed at 100 followed by
            // one failed at 200 leaves lastCompleted at 100, while lastRun is the failed one.
            if (record->completed)
                h.lastCompleted = record->time;
            h.lastRun = std::move(record);
        }
    }
    return history;
}

TRunHistory ReadRunHistory(const std::string& schedule)
{
    auto all = ReadRunHistory();
    const auto it = all.find(schedule);
    return it == all.end() ? TRunHistory{} : it->second;
}

}  // namespace backup
