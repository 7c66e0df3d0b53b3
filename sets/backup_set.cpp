/*
 * Converts a backup set between TBackupSet and the sections of its INI profile. Reading is
 * lenient: missing keys take defaults, list positions are clamped and a malformed size becomes 0.
 * Writing goes through WriteBackupSet for checking, saving and updating alike, so the three refuse
 * the same values. They differ in the profile they start from and in what happens to it
 * afterwards.
 */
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
constexpr char kOptionsSection[] = "Options";
constexpr char kAttributesKey[] = "StoreAttributes";
constexpr char kSkipHiddenKey[] = "SkipHidden";
constexpr char kIncludeCachesKey[] = "IncludeCaches";
constexpr char kVolumeSizeKey[] = "VolumeSize";
constexpr char kExcludeSection[] = "Exclude";

// Only the values count: keys are ignored, the section's order is kept and empty values are
// dropped.
std::vector<std::string> ReadList(const TIniFile& ini, const char* section)
{
    std::vector<std::string> values;
    for (auto& [key, value] : ini.ReadSectionValues(section))
        if (!value.empty())
            values.push_back(std::move(value));
    return values;
}

// A size written as decimal digits; anything else reads as none.
std::uint64_t ReadSize(const TIniFile& ini, const char* section, const char* key)
{
    const std::string text = ini.ReadString(section, key, "");
    // Nineteen digits fit into 64 bits, so stoull cannot overflow; a twenty-digit number reads as
    // 0. Letting digits alone through also refuses a sign, which stoull would accept.
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::stoull(text);
}

}  // namespace

std::int32_t ClampItemIndex(std::int32_t value, int itemCount)
{
    // The lowest value kept is -1, not 0: with 4 items, 9 becomes 3 and -5 becomes -1.
    // BackupModeOfItem and CompressionLevelOfItem accept -1.
    return std::clamp(value, -1, itemCount - 1);
}

TBackupSet ReadBackupSet(const TIniFile& ini)
{
    TBackupSet set;
    set.Title = ini.ReadString(kTitleSection, kTitleKey, kUntitledSetTitle);
    // Switches are stored as numbers, and any value but 0 turns them on.
    set.SaveFileDetails = ini.ReadInteger(kDetailsSection, kDetailsKey, 1) != 0;
    set.BackupModeIndex = ClampItemIndex(ini.ReadInteger(kModeSection, kModeKey, 0), kBackupModeItems);
    set.CompressionLevelIndex =
        ClampItemIndex(ini.ReadInteger(kLevelSection, kLevelKey, 0), kCompressionLevelItems);
    set.Entries = ReadList(ini, kFilesSection);
    set.StoreAttributes = ini.ReadInteger(kOptionsSection, kAttributesKey, 1) != 0;
    set.SkipHidden = ini.ReadInteger(kOptionsSection, kSkipHiddenKey, 0) != 0;
    set.IncludeCaches = ini.ReadInteger(kOptionsSection, kIncludeCachesKey, 0) != 0;
    set.VolumeSize = ReadSize(ini, kOptionsSection, kVolumeSizeKey);
    set.Excludes = ReadList(ini, kExcludeSection);
    return set;
}

// The caller's set is replaced even when loading fails, so the result must be checked before the
// set is used. error may be null; otherwise it is assigned on success as well.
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
    // The keys are the positions 0, 1, 2 and so on; ReadList does not look at them when reading
    // back.
    for (std::size_t i = 0; i < set.Entries.size(); ++i)
        ini.WriteString(kFilesSection, std::to_string(i), set.Entries[i]);
    // A set that keeps this platform's defaults is written as the five
    // sections alone, byte for byte as before; a profile that has the
    // section already gets every key, so a value set back to its default
    // is written too.
    const TBackupSet defaults;
    const bool ownOptions = set.StoreAttributes != defaults.StoreAttributes || set.SkipHidden != defaults.SkipHidden ||
                            set.IncludeCaches != defaults.IncludeCaches || set.VolumeSize != defaults.VolumeSize;
    // The second test matters only to UpdateBackupSet, whose profile comes from a file; the other
    // two callers start from an empty one.
    if (ownOptions || !ini.ReadSection(kOptionsSection).empty()) {
        ini.WriteInteger(kOptionsSection, kAttributesKey, set.StoreAttributes ? 1 : 0);
        ini.WriteInteger(kOptionsSection, kSkipHiddenKey, set.SkipHidden ? 1 : 0);
        ini.WriteInteger(kOptionsSection, kIncludeCachesKey, set.IncludeCaches ? 1 : 0);
        ini.WriteString(kOptionsSection, kVolumeSizeKey, std::to_string(set.VolumeSize));
    }
    // An empty list writes no key here, so a set without excludes adds nothing to the section.
    for (std::size_t i = 0; i < set.Excludes.size(); ++i)
        ini.WriteString(kExcludeSection, std::to_string(i), set.Excludes[i]);
}

// A trial run in memory: a value the profile refuses throws, and otherwise the text is discarded.
// The path only names the profile.
void CheckBackupSet(const TBackupSet& set, const std::string& path)
{
    TIniFile ini = TIniFile::FromText({}, path);
    WriteBackupSet(set, ini);
}

void SaveBackupSet(const TBackupSet& set, const std::string& path)
{
    // Starts empty, so the saved file holds this set alone and nothing of what stood there before.
    TIniFile ini = TIniFile::FromText({}, path);
    WriteBackupSet(set, ini);  // a refused value throws before the file is touched
    ini.UpdateFile();
}

void UpdateBackupSet(const TBackupSet& set, const std::string& path)
{
    // Unlike SaveBackupSet, starts from the file's present contents, so the set's values are
    // written over an existing profile.
    TIniFile ini(path);
    WriteBackupSet(set, ini);
    ini.UpdateFileInPlace();
}

TBackupMode BackupModeOfItem(std::int32_t index)
{
    // Only item 1 is incremental; -1 and any other index mean a full backup.
    return index == 1 ? bmIncremental : bmAll;
}

TCompressionLevel CompressionLevelOfItem(std::int32_t index)
{
    switch (index) {
    case 1: return clDefault;
    case 2: return clMax;
    case 3: return clNone;
    // Takes item 0, and also -1 and anything out of range.
    default: return clFastest;
    }
}

}  // namespace backup
