#include "backup_set.h"

#include "ini_file.h"

#include <algorithm>

namespace backup {

namespace {

constexpr char kTitleSection[] = "Title";
constexpr char kTitleKey[] = "Title";
constexpr char kDetailsSection[] = "Save File Details";
constexpr char kDetailsKey[] = "SaveFileDetails";
constexpr char kModeSection[] = "Backup Mode";
constexpr char kModeKey[] = "BackupMode";
constexpr char kLevelSection[] = "CompressionLevel";
constexpr char kLevelKey[] = "CompressionLevel";
constexpr char kFilesSection[] = "Files";

}  // namespace

std::int32_t ClampItemIndex(std::int32_t value, int itemCount)
{
    return std::clamp(value, -1, itemCount - 1);
}

TBackupSet ReadBackupSet(const TIniFile& ini)
{
    TBackupSet set;
    set.Title = ini.ReadString(kTitleSection, kTitleKey, kUntitledSetTitle);
    set.SaveFileDetails = ini.ReadInteger(kDetailsSection, kDetailsKey, 1) != 0;
    set.BackupModeIndex = ClampItemIndex(ini.ReadInteger(kModeSection, kModeKey, 0), kBackupModeItems);
    set.CompressionLevelIndex =
        ClampItemIndex(ini.ReadInteger(kLevelSection, kLevelKey, 0), kCompressionLevelItems);
    for (auto& [key, value] : ini.ReadSectionValues(kFilesSection))
        if (!value.empty())
            set.Entries.push_back(std::move(value));
    return set;
}

bool LoadBackupSet(const std::string& path, TBackupSet& set, std::string* error)
{
    const TIniFile ini(path);
    set = ReadBackupSet(ini);
    if (error != nullptr)
        *error = ini.LoadError();
    return ini.Loaded();
}

void WriteBackupSet(const TBackupSet& set, TIniFile& ini)
{
    ini.WriteString(kTitleSection, kTitleKey, set.Title);
    ini.WriteInteger(kDetailsSection, kDetailsKey, set.SaveFileDetails ? 1 : 0);
    ini.WriteInteger(kModeSection, kModeKey, set.BackupModeIndex);
    ini.WriteInteger(kLevelSection, kLevelKey, set.CompressionLevelIndex);
    for (std::size_t i = 0; i < set.Entries.size(); ++i)
        ini.WriteString(kFilesSection, std::to_string(i), set.Entries[i]);
}

void CheckBackupSet(const TBackupSet& set, const std::string& path)
{
    TIniFile ini = TIniFile::FromText({}, path);
    WriteBackupSet(set, ini);
}

void SaveBackupSet(const TBackupSet& set, const std::string& path)
{
    TIniFile ini = TIniFile::FromText({}, path);
    WriteBackupSet(set, ini);  // a refused value throws before the file is touched
    ini.UpdateFile();
}

void UpdateBackupSet(const TBackupSet& set, const std::string& path)
{
    TIniFile ini(path);
    WriteBackupSet(set, ini);
    ini.UpdateFileInPlace();
}

TBackupMode BackupModeOfItem(std::int32_t index)
{
    return index == 1 ? bmIncremental : bmAll;
}

TCompressionLevel CompressionLevelOfItem(std::int32_t index)
{
    switch (index) {
    case 1: return clDefault;
    case 2: return clMax;
    case 3: return clNone;
    default: return clFastest;
    }
}

}  // namespace backup
