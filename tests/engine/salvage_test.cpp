// A damaged archive gives back everything that is still sound: one table of
// damage kinds over one archive written by a backup, each checked against a
// map of which stored bytes belong to which file; then the salvage's own
// rules (names beside, filters, dry run) and what a plain restore tells.
#include "backup/backup_run.h"
#include "codec/chunk_codec.h"
#include "format/archive_format.h"
#include "format/attributes_entry.h"
#include "read/salvage_check.h"
#include "restore/restore_run.h"
#include "restore/salvage_restore.h"
#include "archive_walker.h"
#include "run_harness.h"
#include "test_util.h"
#include "testing/fault_plan.h"
#include "tree_util.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace backup;
using testutil::Bytes;
using testutil::ReadFileBytes;
using testutil::WriteFileBytes;
namespace fs = std::filesystem;

namespace {

// Where a file's stored bytes lie: its entry head, records and, when it goes
// on in the next volume, the continuation record, volume by volume.
struct Span {
    unsigned volume = 0;  // 0 for the first
    std::int64_t begin = 0, end = 0;
};
struct MappedEntry {
    std::string name;
    std::vector<Span> spans;
    std::vector<Span> payloads;  // every chunk's payload
};

std::int32_t Int32(const Bytes& b, std::size_t at)
{
    return static_cast<std::int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Straight from the layout, for a sound archive.
std::vector<MappedEntry> MapEntries(const std::vector<Bytes>& volumes)
{
    std::vector<MappedEntry> entries;
    unsigned v = 0;
    std::size_t at = 12 + static_cast<std::size_t>(Int32(volumes[0], 0));
    const auto records = [&](MappedEntry& e) {
        for (;;) {
            const std::int32_t n = Int32(volumes[v], at);
            at += 4;
            if (n == 0)
                return;
            const std::size_t size = static_cast<std::size_t>(n < 0 ? -n : n);
            e.payloads.push_back({v, static_cast<std::int64_t>(at), static_cast<std::int64_t>(at + size)});
            at += size;
        }
    };
    for (;;) {
        const std::int32_t n = Int32(volumes[v], at);
        if (n == 0)
            return entries;
        const std::string name(volumes[v].begin() + static_cast<std::ptrdiff_t>(at + 4),
                               volumes[v].begin() + static_cast<std::ptrdiff_t>(at + 4 + static_cast<std::size_t>(n)));
        if (name.rfind("NEXT:DISK", 0) == 0) {
            entries.back().spans.back().end = static_cast<std::int64_t>(at + 16);
            ++v;
            at = 4;
            entries.back().spans.push_back({v, 0, 0});
            records(entries.back());
            entries.back().spans.back().end = static_cast<std::int64_t>(at);
            continue;
        }
        MappedEntry e{name, {{v, static_cast<std::int64_t>(at), 0}}, {}};
        at += 4 + static_cast<std::size_t>(n) + 8;
        records(e);
        e.spans.back().end = static_cast<std::int64_t>(at);
        entries.push_back(std::move(e));
    }
}

// Data that deflates to about half: no chunk is kept raw, so every chunk
// carries a check.
Bytes HalfCompressible(std::size_t n, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& c : b)
        c = static_cast<std::uint8_t>('a' + rng() % 16);
    return b;
}

struct Damage {
    std::string what;
    // Damages the volumes; returns the damaged ranges (volume, begin, end)
    // that the map is checked against; a volume lost whole is one range.
    std::function<std::vector<Span>(std::vector<Bytes>&, const std::vector<MappedEntry>&)> apply;
};

class Salvage : public ::testing::Test {
public:
    static constexpr int kFiles = 40;

    void SetUp() override
    {
        src = dir.file("src");
        for (int i = 0; i < kFiles; ++i) {
            static const std::size_t sizes[] = {150, 5000, 2 * 16384 + 100, 3 * 16384, 70000};
            const std::size_t size = i == 7 ? 0 : sizes[i % 5] + static_cast<std::size_t>(i);
            const std::string name = "f" + std::to_string(100 + i) + ".dat";
            originals[name] = HalfCompressible(size, static_cast<std::uint32_t>(i + 1));
            testutil::WriteTreeFile(src, name, originals[name]);
        }
    }

    // The archive's volumes as files, after a backup with the details list.
    std::vector<Bytes> Backup(std::int32_t maxSize, bool attributes = false)
    {
        TBackupOptions o;
        o.archiveName = dir.file("a.bck");
        o.entries = {src + "/*"};
        o.saveDetails = true;
        o.storeAttributes = attributes;  // mostly the files' own entries are the subject here
        o.maxSize = maxSize;
        testutil::TRunHarness h;
        TRunReport report;
        EXPECT_TRUE(RunBackup(o, {h.events, h.control, h.codec}, report));
        return testutil::ReadVolumes(o.archiveName);
    }

    void WriteVolumes(const std::vector<Bytes>& volumes)
    {
        for (std::size_t k = 0; k < volumes.size(); ++k) {
            const std::string name = k == 0 ? dir.file("a.bck") : VolumeName(dir.file("a.bck"), static_cast<unsigned>(k + 1));
            fs::remove(name);
            if (!volumes[k].empty())
                WriteFileBytes(name, volumes[k]);
        }
    }

    // A salvage of a.bck into out.
    TRestoreOptions Options() const
    {
        TRestoreOptions o;
        o.archiveName = dir.file("a.bck");
        o.targetPath = dir.file("out");
        o.salvage = true;
        return o;
    }

    TRunReport Restore(const std::function<void(TRestoreOptions&)>& adjust = {})
    {
        TRestoreOptions o = Options();
        if (adjust)
            adjust(o);
        testutil::TRunHarness h;
        TRunReport report;
        RunRestore(o, {h.events, h.control, h.codec}, report);
        return report;
    }

    TDamageReport Verify()
    {
        testutil::TRunHarness h;
        TSalvageCheckOptions o;
        o.archiveName = dir.file("a.bck");
        return SalvageCheck(o, {h.events, h.control, h.codec});
    }

    std::string Base(const std::string& stored) const { return fs::path(stored).filename().string(); }

    testutil::TempDir dir;
    std::string src;
    std::map<std::string, Bytes> originals;
};

bool Touches(const MappedEntry& e, const std::vector<Span>& damage)
{
    for (const Span& s : e.spans)
        for (const Span& d : damage)
            if (s.volume == d.volume && s.begin < d.end && d.begin < s.end)
                return true;
    return false;
}

// The entry's middle chunk payload, of the entry at about fraction of the archive.
const Span& MiddlePayload(const std::vector<MappedEntry>& map, double fraction)
{
    std::size_t k = static_cast<std::size_t>(static_cast<double>(map.size()) * fraction);
    while (map[k].payloads.size() < 3)
        ++k;
    return map[k].payloads[1];
}

// The compressed chunk at p, the second of original, replaced by a sound
// stream of other bytes: damage that the chunk's own check lets through.
void SwapInOtherBytes(Bytes& volume, const Span& p, const Bytes& original)
{
    ASSERT_GT(Int32(volume, static_cast<std::size_t>(p.begin - 4)), 0) << "compressed";
    Bytes chunk(original.begin() + kChunkSize, original.begin() + 2 * kChunkSize);
    chunk[100] ^= 0x01;
    TChunkEncoder encoder(1);
    const TEncodedChunk e = encoder.Encode(chunk.data(), chunk.size());
    ASSERT_EQ(e.kind, TChunkKind::Compressed);
    volume.erase(volume.begin() + p.begin - 4, volume.begin() + p.end);
    volume.insert(volume.begin() + p.begin - 4, e.record, e.record + e.recordSize);
}

std::vector<Damage> DamageKinds()
{
    return {
        {"one flipped byte inside a chunk",
         [](std::vector<Bytes>& v, const std::vector<MappedEntry>& map) {
             const Span& p = MiddlePayload(map, 0.3);
             const std::int64_t at = (p.begin + p.end) / 2;
             v[p.volume][static_cast<std::size_t>(at)] ^= 0x10;
             return std::vector<Span>{{p.volume, at, at + 1}};
         }},
        {"eight flipped bytes",
         [](std::vector<Bytes>& v, const std::vector<MappedEntry>&) {
             std::mt19937 rng(27);
             std::vector<Span> hit;
             for (int i = 0; i < 8; ++i) {
                 const auto at = static_cast<std::int64_t>(200 + rng() % (v[0].size() - 200));
                 v[0][static_cast<std::size_t>(at)] ^= static_cast<std::uint8_t>(1 + rng() % 255);
                 hit.push_back({0, at, at + 1});
             }
             return hit;
         }},
        {"a zeroed 4 KiB sector",
         [](std::vector<Bytes>& v, const std::vector<MappedEntry>&) {
             const std::int64_t at = static_cast<std::int64_t>(v[0].size() / 2) / 4096 * 4096;
             std::fill_n(v[0].begin() + at, 4096, 0);
             return std::vector<Span>{{0, at, at + 4096}};
         }},
        {"a wild chunk record length",
         [](std::vector<Bytes>& v, const std::vector<MappedEntry>& map) {
             const Span& p = MiddlePayload(map, 0.5);
             const auto at = static_cast<std::size_t>(p.begin - 4);
             v[p.volume][at + 3] = 0x3F;  // some 1 GiB
             return std::vector<Span>{{p.volume, p.begin - 4, p.begin}};
         }},
        {"a wild name length",
         [](std::vector<Bytes>& v, const std::vector<MappedEntry>& map) {
             const Span& s = map[map.size() / 2].spans[0];
             v[s.volume][static_cast<std::size_t>(s.begin) + 2] = 0x7F;
             return std::vector<Span>{{s.volume, s.begin, s.begin + 4}};
         }},
        {"garbage between entries",
         [](std::vector<Bytes>& v, const std::vector<MappedEntry>& map) {
             const Span& s = map[map.size() / 3].spans[0];
             const Bytes garbage = testutil::RandomBytes(1000, 5);
             v[s.volume].insert(v[s.volume].begin() + s.begin, garbage.begin(), garbage.end());
             return std::vector<Span>{};  // no file's bytes are touched
         }},
        {"a cut",
         [](std::vector<Bytes>& v, const std::vector<MappedEntry>&) {
             const std::size_t at = v[0].size() * 3 / 5;
             v[0].resize(at);
             return std::vector<Span>{{0, static_cast<std::int64_t>(at), INT64_MAX}};
         }},
    };
}

void CheckRow(Salvage& t, const std::string& what, const std::vector<MappedEntry>& map, const std::vector<Span>& damage,
              const TRunReport& report, const TDamageReport& verified)
{
    SCOPED_TRACE(what);
    std::set<std::string> damagedNamed;
    for (const TDamagedEntry& e : verified.entries)
        damagedNamed.insert(e.name);
    for (const std::string& name : verified.lostEntries)
        damagedNamed.insert(name);
    int untouched = 0;
    int restoredUntouched = 0;
    for (const MappedEntry& e : map) {
        if (e.name == kFileListName)
            continue;
        const std::string base = fs::path(e.name).filename().string();
        const std::string out = t.dir.file("out/" + base);
        const Bytes& original = t.originals.at(base);
        // Nothing under a file's own name but its own bytes.
        if (fs::exists(out)) {
            EXPECT_EQ(ReadFileBytes(out), original) << base;
        }
        if (!Touches(e, damage)) {
            ++untouched;
            restoredUntouched += fs::exists(out) ? 1 : 0;
            EXPECT_TRUE(fs::exists(out)) << base << " was untouched";
        } else if (!fs::exists(out)) {
            EXPECT_TRUE(damagedNamed.count(e.name)) << base << " is damaged, verify must name it";
        }
    }
    EXPECT_EQ(restoredUntouched, untouched);
    // A damaged copy holds every byte outside its lost ranges.
    for (const TDamagedEntry& e : report.damage.entries) {
        if (e.writtenAs.empty())
            continue;
        EXPECT_EQ(e.writtenAs, t.dir.file("out/" + fs::path(e.name).filename().string() + ".damaged"));
        const Bytes copy = ReadFileBytes(e.writtenAs);
        const Bytes& original = t.originals.at(fs::path(e.name).filename().string());
        std::vector<bool> lost(std::max(copy.size(), original.size()), false);
        for (const TLostRange& r : e.lost)
            for (std::int64_t i = r.offset; i < (r.length < 0 || !r.exact ? INT64_MAX : r.offset + r.length) &&
                                            i < static_cast<std::int64_t>(lost.size());
                 ++i)
                lost[static_cast<std::size_t>(i)] = true;
        for (std::size_t i = 0; i < copy.size(); ++i)
            if (!lost[i]) {
                ASSERT_LT(i, original.size()) << e.name;
                ASSERT_EQ(copy[i], original[i]) << e.name << " at " << i;
            }
    }
    EXPECT_FALSE(report.completed);
    EXPECT_TRUE(report.damage.Any());
    EXPECT_TRUE(verified.Any());
    // The restore and verify walk alike.
    EXPECT_EQ(report.damage.entries.size(), verified.entries.size());
    EXPECT_EQ(report.damage.filesWhole, verified.filesWhole);
}

}  // namespace

TEST_F(Salvage, EveryUntouchedFileComesBackFromEveryKindOfDamage)
{
    const std::vector<Bytes> sound = Backup(0);
    const std::vector<MappedEntry> map = MapEntries(sound);
    ASSERT_EQ(map.size(), static_cast<std::size_t>(kFiles + 1));
    for (const Damage& d : DamageKinds()) {
        std::vector<Bytes> volumes = sound;
        const std::vector<Span> damage = d.apply(volumes, map);
        WriteVolumes(volumes);
        fs::remove_all(dir.file("out"));
        const TRunReport report = Restore();
        CheckRow(*this, d.what, map, damage, report, Verify());
    }
}

TEST_F(Salvage, LostMiddleVolumeIsPassedOver)
{
    std::vector<Bytes> volumes = Backup(60000);
    ASSERT_GE(volumes.size(), 5u);
    const std::vector<MappedEntry> map = MapEntries(volumes);
    volumes[2].clear();  // volume 3 of them
    WriteVolumes(volumes);
    const TRunReport report = Restore();
    const TDamageReport verified = Verify();
    CheckRow(*this, "a lost middle volume", map, {{2, 0, INT64_MAX}}, report, verified);
    ASSERT_FALSE(verified.regions.empty());
    const auto missing = std::find_if(verified.regions.begin(), verified.regions.end(),
                                      [](const TDamagedRegion& r) { return r.what == "the volume is missing"; });
    ASSERT_NE(missing, verified.regions.end());
    EXPECT_EQ(missing->volume, VolumeName(dir.file("a.bck"), 3));
    // The files wholly inside the lost volume are named by the details list.
    for (const MappedEntry& e : map) {
        if (e.spans.size() == 1 && e.spans[0].volume == 2) {
            EXPECT_NE(std::find(verified.lostEntries.begin(), verified.lostEntries.end(), e.name),
                      verified.lostEntries.end())
                << e.name;
        }
    }
}

// The volumes after the first were moved to another folder, and one of them
// is lost: each volume the archive goes on in is asked for, the host shows
// where it is, a volume it cannot give is passed over and the next one is
// looked for beside the last one found.
TEST_F(Salvage, LaterVolumesAreAskedForWhereTheHostShowsThem)
{
    std::vector<Bytes> volumes = Backup(60000);
    ASSERT_GE(volumes.size(), 5u);
    const std::vector<MappedEntry> map = MapEntries(volumes);
    WriteVolumes(volumes);
    fs::create_directories(dir.file("moved"));
    for (unsigned k = 2; k <= volumes.size(); ++k) {
        const std::string name = VolumeName(dir.file("a.bck"), k);
        fs::rename(name, dir.file("moved/" + fs::path(name).filename().string()));
    }
    fs::remove(dir.file("moved/a.003"));
    struct TShowingEvents : testutil::TRecordingEvents {
        std::string moved;
        std::vector<std::string> asked;
        void NeedVolume(std::uint16_t, std::string& path, bool& go) override
        {
            asked.push_back(path);
            const std::string there = moved + "/" + fs::path(path).filename().string();
            if (!fs::exists(path) && fs::exists(there))
                path = there;
            go = true;  // also for the volume it cannot give
        }
    } events;
    events.moved = dir.file("moved");
    TRunControl control;
    control.Begin();
    TCodecContext codec;
    const TRestoreOptions o = Options();
    TRunReport report;
    EXPECT_FALSE(RunRestore(o, {events, control, codec}, report));
    ASSERT_GE(events.asked.size(), 3u);
    EXPECT_EQ(events.asked[0], dir.file("a.002"));
    EXPECT_EQ(events.asked[1], dir.file("moved/a.003"));
    EXPECT_EQ(events.asked[2], dir.file("moved/a.004"));
    const auto missing = std::find_if(report.damage.regions.begin(), report.damage.regions.end(),
                                      [](const TDamagedRegion& r) { return r.what == "the volume is missing"; });
    ASSERT_NE(missing, report.damage.regions.end());
    EXPECT_EQ(missing->volume, dir.file("moved/a.003"));
    for (const MappedEntry& e : map) {
        if (e.name == kFileListName || Touches(e, {{2, 0, INT64_MAX}}))
            continue;
        EXPECT_EQ(ReadFileBytes(dir.file("out/" + Base(e.name))), originals.at(Base(e.name))) << e.name;
    }
}

// A sound archive: the salvage restores as a plain restore does, and says nothing.
TEST_F(Salvage, SoundArchiveRestoresWholeWithoutDamage)
{
    Backup(0);
    const TRunReport report = Restore();
    EXPECT_TRUE(report.completed);
    EXPECT_FALSE(report.damage.Any());
    EXPECT_EQ(report.counts.filesDone, kFiles);
    EXPECT_FALSE(Verify().Any());
}

// NAME.damaged is never written over: the next free name is taken, and the
// file's own name keeps what stood there. The filter and the dry run hold.
TEST_F(Salvage, DamagedCopyTakesAFreeNameAndFilterAndDryRunHold)
{
    std::vector<Bytes> volumes = Backup(0);
    const std::vector<MappedEntry> map = MapEntries(volumes);
    const Span& p = MiddlePayload(map, 0.5);
    const std::string base = Base(map[std::find_if(map.begin(), map.end(), [&](const MappedEntry& e) {
                                          return e.payloads.size() > 1 && e.payloads[1].begin == p.begin;
                                      }) - map.begin()]
                                      .name);
    volumes[0][static_cast<std::size_t>(p.begin + 10)] ^= 1;
    WriteVolumes(volumes);

    // A dry run writes nothing, yet tells the damage and the name it would take.
    TRunReport dry = Restore([](TRestoreOptions& o) { o.dryRun = true; });
    EXPECT_FALSE(fs::exists(dir.file("out")));
    ASSERT_EQ(dry.damage.entries.size(), 1u);
    EXPECT_EQ(dry.damage.entries[0].writtenAs, dir.file("out/" + base + ".damaged"));

    fs::create_directories(dir.file("out"));
    WriteFileBytes(dir.file("out/" + base), {1, 2, 3});
    WriteFileBytes(dir.file("out/" + base + ".damaged"), {4});
    TRunReport report = Restore([&](TRestoreOptions& o) {
        o.takes = [&](const std::string& stored) { return Base(stored) == base || Base(stored) == "f101.dat"; };
    });
    ASSERT_EQ(report.damage.entries.size(), 1u);
    EXPECT_EQ(report.damage.entries[0].writtenAs, dir.file("out/" + base + ".damaged.2"));
    EXPECT_EQ(ReadFileBytes(dir.file("out/" + base)), (Bytes{1, 2, 3}));
    EXPECT_EQ(ReadFileBytes(dir.file("out/" + base + ".damaged")), (Bytes{4}));
    EXPECT_EQ(report.damage.entries[0].lost.size(), 1u);
    EXPECT_EQ(report.damage.entries[0].lost[0].length, kChunkSize);
    // Only the file the filter takes besides it was written.
    std::set<std::string> written;
    for (const auto& e : fs::directory_iterator(dir.file("out")))
        written.insert(e.path().filename().string());
    EXPECT_EQ(written, (std::set<std::string>{base, base + ".damaged", base + ".damaged.2", "f101.dat"}));
    EXPECT_EQ(report.counts.filesDone, 1);
}

// A plain restore: bytes it passes over between entries are told as damage
// (the files are whole); damage that stops it is told with where it is.
TEST_F(Salvage, PlainRestoreTellsWhereTheArchiveIsDamaged)
{
    std::vector<Bytes> volumes = Backup(0);
    const std::vector<MappedEntry> map = MapEntries(volumes);
    const Span head = map[5].spans[0];
    std::vector<Bytes> stray = volumes;
    const Bytes negative(40, 0xFF);
    stray[0].insert(stray[0].begin() + head.begin, negative.begin(), negative.end());
    WriteVolumes(stray);
    TRunReport plain = Restore([](TRestoreOptions& o) { o.salvage = false; });
    EXPECT_TRUE(plain.completed);
    ASSERT_EQ(plain.damage.regions.size(), 1u);
    EXPECT_EQ(plain.damage.regions[0].offset, head.begin);
    EXPECT_EQ(plain.damage.regions[0].length, 40);
    // The salvage counts them as damage.
    fs::remove_all(dir.file("out"));
    TRunReport salvaged = Restore();
    EXPECT_FALSE(salvaged.completed);
    EXPECT_EQ(salvaged.counts.filesDone, kFiles);
    ASSERT_EQ(salvaged.damage.regions.size(), 1u);
    EXPECT_EQ(salvaged.damage.regions[0].offset, head.begin);

    const Span& p = MiddlePayload(map, 0.5);
    volumes[0][static_cast<std::size_t>(p.begin - 1)] = 0x7F;  // a wild record length
    WriteVolumes(volumes);
    fs::remove_all(dir.file("out"));
    const TRunReport stopped = Restore([](TRestoreOptions& o) { o.salvage = false; });
    EXPECT_FALSE(stopped.completed);
    EXPECT_EQ(stopped.damage.stopVolume, dir.file("a.bck"));
    EXPECT_GE(stopped.damage.stopOffset, p.begin - 4);
    EXPECT_NE(stopped.damage.stopEntry.find(".dat"), std::string::npos);
}

// With the attributes entry every whole file is held to its checksum before
// it takes its name: damage that no chunk check sees (a stored chunk, a
// stream that decodes to other bytes) sends the file beside as .damaged.
class SalvageChecksums : public Salvage {
public:
    void SetUp() override
    {
        Salvage::SetUp();
        // Random bytes do not deflate: every chunk of these is stored raw.
        for (const auto& [name, size] : {std::pair<std::string, std::size_t>{"r200.dat", 3 * kChunkSize + 100},
                                         {"r201.dat", 20000}}) {
            originals[name] = testutil::RandomBytes(size, static_cast<std::uint32_t>(size));
            testutil::WriteTreeFile(src, name, originals[name]);
        }
        ::chmod((src + "/f101.dat").c_str(), 0640);
    }

    static const MappedEntry& Entry(const std::vector<MappedEntry>& map, const std::string& base)
    {
        return *std::find_if(map.begin(), map.end(), [&](const MappedEntry& e) { return fs::path(e.name).filename() == base; });
    }

    std::set<std::string> Written() const
    {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.file("out")))
            names.insert(e.path().filename().string());
        return names;
    }
};

TEST_F(SalvageChecksums, DamageNoChunkCheckSeesSendsTheFileBeside)
{
    const std::vector<Bytes> sound = Backup(0, true);
    const std::vector<MappedEntry> map = MapEntries(sound);
    ASSERT_EQ(map.back().name, kAttributesName);
    struct Row {
        std::string what;
        std::function<void(std::vector<Bytes>&)> apply;
        std::set<std::string> damaged;  // by base name; all others come back byte for byte
        bool checksumFails;
        TChecksumState checksums;
    };
    const std::vector<Row> rows = {
        {"a flipped byte inside a stored chunk",
         [&](std::vector<Bytes>& v) {
             const Span& p = Entry(map, "r200.dat").payloads[1];
             ASSERT_LT(Int32(v[0], static_cast<std::size_t>(p.begin - 4)), 0) << "stored raw";
             v[0][static_cast<std::size_t>((p.begin + p.end) / 2)] ^= 0x01;
         },
         {"r200.dat"}, true, TChecksumState::Checked},
        {"a compressed chunk whose stream decodes soundly to other bytes",
         [&](std::vector<Bytes>& v) {
             // Stands for damage that the zlib check lets through.
             SwapInOtherBytes(v[0], Entry(map, "f112.dat").payloads[1], originals.at("f112.dat"));
         },
         {"f112.dat"}, true, TChecksumState::Checked},
        {"a flipped byte in a compressed chunk: lost, and not told twice",
         [&](std::vector<Bytes>& v) {
             const Span& p = Entry(map, "f113.dat").payloads[1];
             v[0][static_cast<std::size_t>((p.begin + p.end) / 2)] ^= 0x10;
         },
         {"f113.dat"}, false, TChecksumState::Checked},
        {"a damaged attributes entry: the files as they are, no checksum checked",
         [&](std::vector<Bytes>& v) {
             const Span& p = map.back().payloads[0];
             v[0][static_cast<std::size_t>((p.begin + p.end) / 2)] ^= 0x10;
         },
         {}, false, TChecksumState::Damaged},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<Bytes> volumes = sound;
        row.apply(volumes);
        if (HasFatalFailure())
            return;
        WriteVolumes(volumes);
        fs::remove_all(dir.file("out"));
        const TRunReport report = Restore();
        const TDamageReport verified = Verify();
        EXPECT_FALSE(report.completed);
        EXPECT_EQ(report.damage.checksums, row.checksums);
        EXPECT_EQ(verified.checksums, row.checksums);
        std::set<std::string> expected;
        for (const auto& [name, bytes] : originals) {
            if (row.damaged.count(name)) {
                EXPECT_FALSE(fs::exists(dir.file("out/" + name))) << name;
                EXPECT_TRUE(fs::exists(dir.file("out/" + name + ".damaged"))) << name;
                expected.insert(name + ".damaged");
            } else {
                EXPECT_EQ(ReadFileBytes(dir.file("out/" + name)), bytes) << name;
                expected.insert(name);
            }
        }
        // No temporary name is left either.
        EXPECT_EQ(Written(), expected);
        // The salvage and verify name the same files, once each.
        std::set<std::string> named, checked;
        for (const TDamagedEntry& e : report.damage.entries) {
            if (e.name == kAttributesName)
                continue;
            EXPECT_TRUE(named.insert(Base(e.name)).second) << e.name;
            EXPECT_EQ(e.checksumFails, row.checksumFails);
            EXPECT_EQ(e.writtenAs, dir.file("out/" + Base(e.name) + ".damaged"));
        }
        for (const TDamagedEntry& e : verified.entries)
            if (e.name != kAttributesName)
                checked.insert(Base(e.name));
        EXPECT_EQ(named, row.damaged);
        EXPECT_EQ(checked, row.damaged);
        EXPECT_EQ(report.damage.filesWhole, verified.filesWhole);
        EXPECT_EQ(report.damage.checksummed, verified.checksummed);
        if (row.checksums == TChecksumState::Checked) {
            EXPECT_EQ(report.damage.checksummed, static_cast<std::int32_t>(originals.size() - row.damaged.size()));
        }
        if (row.checksumFails) {
            for (const std::string& name : row.damaged)
                EXPECT_EQ(fs::file_size(dir.file("out/" + name + ".damaged")), originals.at(name).size());
        }
    }
}

// A sound archive: every file held to its checksum, and the entry's modes
// and times given as a plain restore gives them. A dry run knows the
// checksums too.
TEST_F(SalvageChecksums, SoundArchiveGetsItsAttributesAndADryRunTellsAChecksumThatFails)
{
    std::vector<Bytes> volumes = Backup(0, true);
    TRunReport report = Restore();
    EXPECT_TRUE(report.completed);
    EXPECT_FALSE(report.damage.Any());
    EXPECT_EQ(report.damage.checksums, TChecksumState::Checked);
    EXPECT_EQ(report.damage.checksummed, static_cast<std::int32_t>(originals.size()));
    EXPECT_EQ(report.counts.filesDone, static_cast<std::int64_t>(originals.size()));
    struct stat in {}, out {};
    ASSERT_EQ(::stat((src + "/f101.dat").c_str(), &in), 0);
    ASSERT_EQ(::stat(dir.file("out/f101.dat").c_str(), &out), 0);
    EXPECT_EQ(out.st_mode & 07777, 0640u);
    EXPECT_EQ(out.st_mtim.tv_sec, in.st_mtim.tv_sec);
    EXPECT_EQ(out.st_mtim.tv_nsec, in.st_mtim.tv_nsec);

    const std::vector<MappedEntry> map = MapEntries(volumes);  // held: p points into it
    const Span& p = Entry(map, "r201.dat").payloads[0];
    volumes[0][static_cast<std::size_t>(p.begin + 7)] ^= 0x01;
    WriteVolumes(volumes);
    fs::remove_all(dir.file("out"));
    const TRunReport dry = Restore([](TRestoreOptions& o) { o.dryRun = true; });
    EXPECT_FALSE(fs::exists(dir.file("out")));
    ASSERT_EQ(dry.damage.entries.size(), 1u);
    EXPECT_TRUE(dry.damage.entries[0].checksumFails);
    EXPECT_EQ(dry.damage.entries[0].writtenAs, dir.file("out/r201.dat.damaged"));
}

// Killed after every file was written, before the first took its name:
// nothing stands under a real name, and the next salvage into the folder
// removes what was left.
TEST_F(SalvageChecksums, KilledBeforeTheCommitsLeavesNoRealNameAndTheNextRunTidies)
{
    Backup(0, true);
    fs::create_directories(dir.file("out"));
    const pid_t pid = ::fork();
    if (pid == 0) {
        TFaultPlan plan(TFileOp::Rename, 0, false, EIO);
        plan.countAll = false;
        plan.killInstead = true;
        TFaultPlanScope scope(plan);
        Restore();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    const std::set<std::string> left = Written();
    EXPECT_EQ(left.size(), originals.size());
    for (const std::string& name : left)
        EXPECT_EQ(name.rfind(".bck-salvage-" + std::to_string(pid) + "-", 0), 0u) << name;

    const TRunReport report = Restore();
    EXPECT_TRUE(report.completed);
    std::set<std::string> expected;
    for (const auto& [name, bytes] : originals)
        expected.insert(name);
    EXPECT_EQ(Written(), expected);
}

// Cancelled while the files take their names: the one named stays, those
// still waiting are removed.
TEST_F(SalvageChecksums, CancelWhileNamingRemovesTheFilesStillWaiting)
{
    Backup(0, true);
    struct TCancelAtFirst : IRunEvents {
        TRunControl control;
        void FileRestored(std::string&, std::unique_ptr<TFileStream>&) override { control.Cancel(); }
    } events;
    events.control.Begin();
    TCodecContext codec;
    const TRestoreOptions o = Options();
    TRunReport report;
    EXPECT_FALSE(RunRestore(o, {events, events.control, codec}, report));
    EXPECT_EQ(report.counts.filesDone, 1);
    const std::set<std::string> left = Written();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(ReadFileBytes(dir.file("out/" + *left.begin())), originals.at(*left.begin()));
}

// A plain restore cannot know a file with a chunk kept raw to be sound
// before the checksums at the end: the file waits for them, and one that
// disagrees never replaces what stands under its name. A restore that stops
// before the end gives the waiting files their names as they are.
TEST_F(SalvageChecksums, PlainRestoreHoldsAFileWithAStoredChunkToItsChecksum)
{
    const std::vector<Bytes> sound = Backup(0, true);
    const std::vector<MappedEntry> map = MapEntries(sound);
    const auto plain = [](TRestoreOptions& o) { o.salvage = false; };
    std::set<std::string> all;
    for (const auto& [name, bytes] : originals)
        all.insert(name);

    fs::create_directories(dir.file("out"));
    WriteFileBytes(dir.file("out/r200.dat"), {7, 7, 7});
    TRunReport whole = Restore(plain);
    EXPECT_TRUE(whole.completed);
    EXPECT_EQ(whole.counts.filesDone, static_cast<std::int64_t>(originals.size()));
    EXPECT_EQ(whole.damage.checksummed, static_cast<std::int32_t>(originals.size()));
    for (const auto& [name, bytes] : originals)
        EXPECT_EQ(ReadFileBytes(dir.file("out/" + name)), bytes) << name;
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("out/f101.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    std::vector<Bytes> volumes = sound;
    const Span& p = Entry(map, "r200.dat").payloads[1];
    volumes[0][static_cast<std::size_t>((p.begin + p.end) / 2)] ^= 0x01;
    WriteVolumes(volumes);
    WriteFileBytes(dir.file("out/r200.dat"), {7, 7, 7});
    const TRunReport changed = Restore(plain);
    EXPECT_FALSE(changed.completed);
    EXPECT_EQ(ReadFileBytes(dir.file("out/r200.dat")), (Bytes{7, 7, 7}));
    EXPECT_EQ(Written(), all);  // and no temporary name is left
    for (const auto& [name, bytes] : originals) {
        if (name != "r200.dat") {
            EXPECT_EQ(ReadFileBytes(dir.file("out/" + name)), bytes) << name;
        }
    }
    ASSERT_EQ(changed.damage.entries.size(), 1u);
    EXPECT_TRUE(changed.damage.entries[0].checksumFails);
    EXPECT_EQ(changed.damage.entries[0].writtenAs, "");
    ASSERT_EQ(changed.skipped.size(), 1u);
    EXPECT_EQ(changed.skipped[0].name, dir.file("out/r200.dat"));
    EXPECT_EQ(changed.damage.checksummed, static_cast<std::int32_t>(originals.size() - 1));

    // From an archive file the entry is read first, and every file is held
    // to its checksum before it takes its name: a compressed chunk whose
    // stream decodes soundly to other bytes replaces nothing either.
    volumes = sound;
    SwapInOtherBytes(volumes[0], Entry(map, "f112.dat").payloads[1], originals.at("f112.dat"));
    WriteVolumes(volumes);
    WriteFileBytes(dir.file("out/f112.dat"), {7, 7, 7});
    const TRunReport decoded = Restore(plain);
    EXPECT_FALSE(decoded.completed);
    EXPECT_EQ(ReadFileBytes(dir.file("out/f112.dat")), (Bytes{7, 7, 7}));
    EXPECT_EQ(Written(), all);
    ASSERT_EQ(decoded.skipped.size(), 1u);
    EXPECT_EQ(decoded.skipped[0].name, dir.file("out/f112.dat"));
    ASSERT_EQ(decoded.damage.entries.size(), 1u);
    EXPECT_TRUE(decoded.damage.entries[0].checksumFails);

    // Cut inside the attributes entry: no checksum comes, the files that
    // waited take their names as they are, and the run fails at the cut.
    volumes = sound;
    volumes[0].resize(static_cast<std::size_t>(map.back().payloads[0].begin + 10));
    WriteVolumes(volumes);
    fs::remove_all(dir.file("out"));
    TRunReport cut;
    TRestoreOptions o;
    o.archiveName = dir.file("a.bck");
    o.targetPath = dir.file("out");
    testutil::TRunHarness h;
    EXPECT_ANY_THROW(RunRestore(o, {h.events, h.control, h.codec}, cut));
    EXPECT_FALSE(cut.completed);
    EXPECT_EQ(Written(), all);
    for (const auto& [name, bytes] : originals)
        EXPECT_EQ(ReadFileBytes(dir.file("out/" + name)), bytes) << name;
}

// Two stored files of one name meet in one folder: the later is decided as
// if the earlier, still waiting for its checksum, stood there already; in a
// plain restore the earlier waits when a chunk of it is kept raw.
TEST(SalvageWaiting, TheModeSeesAnEarlierCopyOfTheSameName)
{
    testutil::TempDir dir;
    // Random bytes: the first chunk of the first is kept raw.
    const Bytes first = testutil::RandomBytes(kChunkSize + 3000, 1), second = HalfCompressible(2000, 2);
    testutil::WriteTreeFile(dir.file("src"), "a/x.dat", first);
    testutil::WriteTreeFile(dir.file("src"), "b/x.dat", second);
    TBackupOptions b;
    b.archiveName = dir.file("a.bck");
    b.entries = {dir.file("src") + "/*.* /s"};
    testutil::TRunHarness h;
    TRunReport made;
    ASSERT_TRUE(RunBackup(b, {h.events, h.control, h.codec}, made));
    for (const auto& [mode, kept, salvage] :
         {std::tuple<TRestoreMode, Bytes, bool>{rmAll, second, true}, {rmNoOverwrite, first, true},
          {rmAll, second, false}, {rmNoOverwrite, first, false}}) {
        SCOPED_TRACE(std::string(RestoreModeName(mode)) + (salvage ? " salvage" : " plain"));
        fs::remove_all(dir.file("out"));
        TRestoreOptions o;
        o.archiveName = b.archiveName;
        o.targetPath = dir.file("out");
        o.salvage = salvage;
        o.mode = mode;
        testutil::TRunHarness r;
        TRunReport report;
        EXPECT_TRUE(RunRestore(o, {r.events, r.control, r.codec}, report));
        EXPECT_EQ(ReadFileBytes(dir.file("out/x.dat")), kept);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("out")), fs::directory_iterator()), 1);
    }
}
