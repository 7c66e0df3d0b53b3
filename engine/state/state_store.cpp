/*
 * Keeps, in an SQLite database, the state each file had when it was last archived, so that a later
 * run can tell changed files from unchanged ones. The constructor opens or creates the database,
 * checks its layout and prepares three statements that the other methods reuse, so one store must
 * not be used from two threads at once. Update replaces and deletes records in a single
 * transaction, and FolderRecords reads them back a folder at a time. HasArchiveAttribute compares
 * such a record with what stat gives now. SQLite failures in these steps leave as
 * EStateStoreError.
 */
#include "state/state_store.h"

#include "backup/selection_rules.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <sqlite3.h>
#include <sys/stat.h>

namespace backup {

namespace {

constexpr int kLayoutVersion = 1;
// Another run holding the write lock is waited for this long.
constexpr int kBusyTimeoutMs = 60000;

std::int64_t Nanoseconds(const struct timespec& t)
{
    // Seconds are widened before the multiplication so that it runs in 64 bits: 2 s and 5 ns give
    // 2000000005.
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Splits a path at its last "/": the folder keeps the "/".
std::pair<std::string_view, std::string_view> SplitPath(std::string_view path)
{
    // Both results are views into path, which must outlive them. "/home/a.txt" gives "/home/" and
    // "a.txt".
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return {{}, path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// Makes every missing folder of path's parent, private to the user.
void MakeParentFolders(const std::string& path)
{
    // The search starts at 1 so that the root is not tried: "/a/b/state.sqlite" makes "/a", then
    // "/a/b". Results are ignored because a folder that exists already is the usual case; a real
    // failure shows when the database is opened.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0700);
}

}  // namespace

TFileState FileStateOfStat(const struct stat& st)
{
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::int64_t>(st.st_size), Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)};
}

std::string DefaultStateStorePath()
{
    // The name is appended without a separator, so the folder has to end in "/". An empty result
    // is passed on, and the constructor turns it into an error.
    const std::string folder = UserXdgFolder("XDG_STATE_HOME", ".local/state");
    return folder.empty() ? std::string() : folder + "backup/state.sqlite";
}

void TStateStore::TCloser::operator()(sqlite3* db) const
{
    // This close also accepts a connection with statements not yet finalized and puts off the
    // release until the last one is gone.
    sqlite3_close_v2(db);
}

void TStateStore::TCloser::operator()(sqlite3_stmt* statement) const
{
    sqlite3_finalize(statement);
}

TStateStore::TStateStore(const std::string& path) : path_(path)
{
    if (path_.empty())
        throw EStateStoreError("No place for the backup state store: neither XDG_STATE_HOME nor HOME is set");
    MakeParentFolders(path_);
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path_.c_str(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // Owned before rc is looked at: SQLite usually hands out a connection even when opening fails,
    // and it must be closed and is where Fail reads the reason.
    db_.reset(db);
    if (rc != SQLITE_OK)
        Fail("cannot be opened");
    sqlite3_busy_timeout(db_.get(), kBusyTimeoutMs);
    sqlite3_extended_result_codes(db_.get(), 1);
    // Readers go on while a run writes; a run's transaction is synced whole.
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=NORMAL");
    TStatement version = Prepare("PRAGMA user_version");
    if (sqlite3_step(version.get()) != SQLITE_ROW)
        Fail("cannot be read");
    const int found = sqlite3_column_int(version.get(), 0);
    // Finalized now so that no half-stepped read is open when the transaction below begins.
    version.reset();
    // SQLite reports 0 for a database whose version was never set, so a new file lands here. Two
    // processes may both see 0; the second waits for the lock and then finds the table made, which
    // IF NOT EXISTS allows. The version is set in the same transaction, so table and number appear
    // together.
    if (found == 0) {
        Exec("BEGIN IMMEDIATE");
        Exec("CREATE TABLE IF NOT EXISTS files("
             " folder BLOB NOT NULL, name BLOB NOT NULL,"
             " dev INTEGER NOT NULL, ino INTEGER NOT NULL, size INTEGER NOT NULL,"
             " mtime_ns INTEGER NOT NULL, ctime_ns INTEGER NOT NULL, archived INTEGER NOT NULL,"
             " PRIMARY KEY(folder, name)) WITHOUT ROWID");
        Exec(("PRAGMA user_version=" + std::to_string(kLayoutVersion)).c_str());
        Exec("COMMIT");
    } else if (found != kLayoutVersion) {
        throw EStateStoreError("The backup state store \"" + path_ + "\" has layout " + std::to_string(found) +
                               ", which this version does not know (" + std::to_string(kLayoutVersion) + ")");
    }
    select_ = Prepare("SELECT name, dev, ino, size, mtime_ns, ctime_ns FROM files WHERE folder = ?1 ORDER BY name");
    upsert_ = Prepare("INSERT OR REPLACE INTO files(folder, name, dev, ino, size, mtime_ns, ctime_ns, archived)"
                      " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    erase_ = Prepare("DELETE FROM files WHERE folder = ?1 AND name = ?2");
}

TStateStore::~TStateStore() = default;

void TStateStore::Fail(const std::string& what) const
{
    // Without a connection there is nothing to ask for a reason; SQLite leaves the handle null
    // only when it could not allocate it.
    const char* reason = db_ ? sqlite3_errmsg(db_.get()) : "out of memory";
    throw EStateStoreError("The backup state store \"" + path_ + "\" " + what + ": " + reason);
}

void TStateStore::Exec(const char* sql)
{
    if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        Fail("cannot be used");
}

TStateStore::TStatement TStateStore::Prepare(const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(db_.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK)
        Fail("cannot be read");
    return TStatement(statement);
}

void TStateStore::FolderRecords(const std::string& folder, std::vector<TStoredFile>& files)
{
    files.clear();
    sqlite3_stmt* s = select_.get();
    sqlite3_reset(s);
    sqlite3_bind_blob(s, 1, folder.data(), static_cast<int>(folder.size()), SQLITE_STATIC);
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        TStoredFile& f = files.emplace_back();
        f.name.assign(static_cast<const char*>(sqlite3_column_blob(s, 0)),
                      static_cast<std::size_t>(sqlite3_column_bytes(s, 0)));
        f.state.dev = static_cast<std::uint64_t>(sqlite3_column_int64(s, 1));
        f.state.ino = static_cast<std::uint64_t>(sqlite3_column_int64(s, 2));
        f.state.size = sqlite3_column_int64(s, 3);
        f.state.mtimeNs = sqlite3_column_int64(s, 4);
        f.state.ctimeNs = sqlite3_column_int64(s, 5);
    }
    sqlite3_reset(s);
    // Any end other than SQLITE_DONE is an error, and the rows read so far are dropped so that the
    // caller never takes part of a folder for the whole.
    if (rc != SQLITE_DONE) {
        files.clear();
        Fail("cannot be read");
    }
}

void TStateStore::Update(const std::vector<std::pair<std::string, TFileState>>& archived,
                         const std::vector<std::string>& gone)
{
    Update(
        archived.size(),
        [&archived](std::size_t i) { return std::pair<std::string_view, TFileState>(archived[i].first, archived[i].second); },
        gone);
}

void TStateStore::Update(std::size_t count, const TRecordAt& recordAt, const std::vector<std::string>& gone)
{
    // Takes the write lock at once, waiting up to the busy timeout. It stands outside the try
    // because a failed begin leaves nothing to roll back.
    Exec("BEGIN IMMEDIATE");
    // One time for the whole run: the records are written together.
    const auto now = static_cast<sqlite3_int64>(std::time(nullptr));
    try {
        const auto run = [this](sqlite3_stmt* s) {
            const int rc = sqlite3_step(s);
            // Reset on failure too, since the statement must be idle before the next path can be
            // bound.
            sqlite3_reset(s);
            if (rc != SQLITE_DONE)
                Fail("cannot be written");
        };
        const auto bindPath = [](sqlite3_stmt* s, std::string_view path) {
            const auto [folder, name] = SplitPath(path);
            // SQLITE_STATIC means SQLite copies nothing: the path's bytes must stay in place until
            // the statement has been stepped.
            sqlite3_bind_blob(s, 1, folder.data(), static_cast<int>(folder.size()), SQLITE_STATIC);
            sqlite3_bind_blob(s, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
        };
        // Deletions go first, so a path in both lists ends up recorded. Among equal paths in the
        // records, the last one wins.
        for (const std::string& path : gone) {
            bindPath(erase_.get(), path);
            run(erase_.get());
        }
        for (std::size_t i = 0; i < count; ++i) {
            const auto [path, state] = recordAt(i);
            sqlite3_stmt* s = upsert_.get();
            bindPath(s, path);
            // Values above the signed range are stored as negative numbers and come back unchanged
            // through the opposite cast in FolderRecords.
            sqlite3_bind_int64(s, 3, static_cast<sqlite3_int64>(state.dev));
            sqlite3_bind_int64(s, 4, static_cast<sqlite3_int64>(state.ino));
            sqlite3_bind_int64(s, 5, state.size);
            sqlite3_bind_int64(s, 6, state.mtimeNs);
            sqlite3_bind_int64(s, 7, state.ctimeNs);
            sqlite3_bind_int64(s, 8, now);
            run(s);
        }
        Exec("COMMIT");
    } catch (...) {
        // Called directly, not through Exec, so that a failing rollback cannot replace the error
        // being rethrown.
        sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

bool HasArchiveAttribute(TStateStore& store, const std::string& path)
{
    const auto parts = SplitPath(path);
    const std::string name(parts.second);  // a named copy: lambdas cannot take structured bindings everywhere
    std::vector<TStoredFile> records;
    store.FolderRecords(std::string(parts.first), records);
    struct stat st {};
    // A file that cannot be examined counts as having the attribute, so it is not taken for
    // unchanged.
    if (stat(path.c_str(), &st) != 0)
        return true;
    const TFileState now = FileStateOfStat(st);
    // True when no record has both this name and exactly this state: a file never recorded, or one
    // whose size is the same but whose mtime moved by a nanosecond, still has the attribute.
    return std::none_of(records.begin(), records.end(),
                        [&](const TStoredFile& r) { return r.name == name && r.state == now; });
}

}  // namespace backup
