// The state store: what each file was like when a backup last read it whole.
//
// One SQLite file per user (by default $XDG_STATE_HOME/backup/state.sqlite),
// shared by the dialog, bck and scheduled runs; its layout is described in
// state_store.md beside this file. A file "has the archive attribute" (is
// taken by an incremental backup) while no record matches its path, identity,
// size, modification time and change time as they are now, so a changed, a
// copied, a moved or a newly linked file is taken again, and backups never
// write to the files they read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace backup {

// A file as a backup read it.
struct TFileState {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::int64_t ctimeNs = 0;
    bool operator==(const TFileState&) const = default;
};

TFileState FileStateOfStat(const struct stat& st);

// A record of one file of a folder.
struct TStoredFile {
    std::string name;
    TFileState state;
};

class EStateStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// $XDG_STATE_HOME/backup/state.sqlite (~/.local/state/backup/ without it);
// "" when neither that nor $HOME is set.
std::string DefaultStateStorePath();

class TStateStore {
public:
    // Opens the store, making it and its folder when missing. Throws
    // EStateStoreError naming the file and the reason.
    explicit TStateStore(const std::string& path);
    ~TStateStore();
    TStateStore(const TStateStore&) = delete;
    TStateStore& operator=(const TStateStore&) = delete;

    const std::string& Path() const { return path_; }

    // The records of the files directly in folder (which ends in "/"), in
    // byte order of their names, replacing files' contents.
    void FolderRecords(const std::string& folder, std::vector<TStoredFile>& files);

    // A file to record: its path and its state, for the index'th of them.
    using TRecordAt = std::function<std::pair<std::string_view, TFileState>(std::size_t index)>;
    // In one transaction: the records of gone (paths) dropped, those of the
    // count files that recordAt gives written. Throws EStateStoreError; then
    // nothing is changed.
    void Update(std::size_t count, const TRecordAt& recordAt, const std::vector<std::string>& gone);
    // The same for a list in hand.
    void Update(const std::vector<std::pair<std::string, TFileState>>& archived, const std::vector<std::string>& gone);

private:
    struct TCloser {
        void operator()(sqlite3* db) const;
        void operator()(sqlite3_stmt* statement) const;
    };
    using TStatement = std::unique_ptr<sqlite3_stmt, TCloser>;

    [[noreturn]] void Fail(const std::string& what) const;
    void Exec(const char* sql);
    TStatement Prepare(const char* sql);

    std::string path_;
    std::unique_ptr<sqlite3, TCloser> db_;
    TStatement select_, upsert_, erase_;
};

// True unless a record of path matches the file as it is now (links
// followed); a path that cannot be examined has the attribute too.
bool HasArchiveAttribute(TStateStore& store, const std::string& path);

}  // namespace backup
