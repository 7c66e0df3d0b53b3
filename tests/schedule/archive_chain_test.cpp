// The chains a scheduled set keeps: the names of its archives, which kind
// the next run makes, and what pruning deletes.
#include "archive_chain.h"
#include "schedule_fixture.h"
#include "scheduled_set.h"

using backup::TArchiveKind;
using backup::TChainArchive;

namespace {

// A folder's archives from a compact picture: "F" full, "I" incremental,
// "f" and "i" damaged ones, one a day from 2024-05-01 on.
std::vector<TChainArchive> Chain(const std::string& picture)
{
    std::vector<TChainArchive> archives;
    for (std::size_t i = 0; i < picture.size(); ++i) {
        const char c = picture[i];
        TChainArchive a;
        a.kind = c == 'F' || c == 'f' ? TArchiveKind::Full : TArchiveKind::Incremental;
        a.damaged = c == 'f' || c == 'i';
        a.stamp = "202405" + std::string(i < 9 ? "0" : "") + std::to_string(i + 1) + "-013000";
        a.fileName = "S-" + a.stamp + (a.kind == TArchiveKind::Full ? "-full" : "-incr") +
                     (a.damaged ? ".damaged" : "") + ".bck";
        archives.push_back(a);
    }
    return archives;
}

std::string Picture(const std::vector<TChainArchive>& archives)
{
    std::string picture;
    for (const TChainArchive& a : archives) {
        const char c = a.kind == TArchiveKind::Full ? 'F' : 'I';
        picture += a.damaged ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return picture;
}

}  // namespace

class ArchiveChain : public ScheduleFixture {};

TEST_F(ArchiveChain, NamesCarryTheSetTheLocalTimeAndTheKindAndReadBack)
{
    const std::time_t t = At("2024-05-01 01:30:05");
    EXPECT_EQ(backup::ChainArchiveName("Weekly", t, TArchiveKind::Full), "Weekly-20240501-013005-full.bck");
    EXPECT_EQ(backup::ChainArchiveName("My set", t, TArchiveKind::Incremental), "My set-20240501-013005-incr.bck");
    EXPECT_EQ(backup::DamagedArchiveName("Weekly-20240501-013005-incr.bck"), "Weekly-20240501-013005-incr.damaged.bck");

    struct Case {
        const char* name;
        bool ours;
        TArchiveKind kind;
        bool damaged;
    };
    const Case cases[] = {
        {"Weekly-20240501-013005-full.bck", true, TArchiveKind::Full, false},
        {"Weekly-20240501-013005-incr.bck", true, TArchiveKind::Incremental, false},
        {"Weekly-20240501-013005-incr.damaged.bck", true, TArchiveKind::Incremental, true},
        {"Weekly-20240501-013005-full.damaged.bck", true, TArchiveKind::Full, true},
        // Another set whose name begins with this one's, and names of other shapes.
        {"Weekly-2-20240501-013005-full.bck", false, {}, false},
        {"Weekly-20240501-013005-full.bck.tmp", false, {}, false},
        {"Weekly-20240501-01300-full.bck", false, {}, false},
        {"Weekly-2024050x-013005-full.bck", false, {}, false},
        {"Weekly-20240501-013005-diff.bck", false, {}, false},
        {"weekly-20240501-013005-full.bck", false, {}, false},
        {"Weekly.bck", false, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = backup::ParseChainArchiveName("Weekly", c.name);
        ASSERT_EQ(a.has_value(), c.ours);
        if (!c.ours)
            continue;
        EXPECT_EQ(a->kind, c.kind);
        EXPECT_EQ(a->damaged, c.damaged);
        EXPECT_EQ(a->stamp, "20240501-013005");
        EXPECT_EQ(a->fileName, c.name);
    }
}

TEST_F(ArchiveChain, TheNextRunIsFullEveryNRunsAfterADamagedArchiveAndWithoutASoundFull)
{
    struct Case {
        const char* archives;
        int fullEvery;
        TArchiveKind next;
    };
    const Case cases[] = {
        {"", 3, TArchiveKind::Full},
        {"F", 3, TArchiveKind::Incremental},
        {"FI", 3, TArchiveKind::Incremental},
        {"FII", 3, TArchiveKind::Full},
        {"FIIF", 3, TArchiveKind::Incremental},
        {"F", 1, TArchiveKind::Full},
        {"FIIIII", 7, TArchiveKind::Incremental},
        {"FIIIIII", 7, TArchiveKind::Full},
        // Incremental ones without a full before them make no chain.
        {"II", 3, TArchiveKind::Full},
        // A damaged archive breaks the chain: its files count as backed up.
        {"Fi", 3, TArchiveKind::Full},
        {"FIi", 7, TArchiveKind::Full},
        {"f", 3, TArchiveKind::Full},
        {"FIIf", 3, TArchiveKind::Full},
        // Once a sound full follows, the damage lies in the past.
        {"FifI", 5, TArchiveKind::Full},
        {"FiF", 5, TArchiveKind::Incremental},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.archives) + ", every " + std::to_string(c.fullEvery));
        EXPECT_EQ(backup::NextArchiveKind(Chain(c.archives), c.fullEvery), c.next);
    }
}

TEST_F(ArchiveChain, PruningKeepsTheNewestKFullChainsWithTheirIncrementalOnes)
{
    struct Case {
        const char* archives;
        int keep;
        const char* pruned;
    };
    const Case cases[] = {
        {"", 2, ""},
        {"FII", 1, ""},
        {"FIIF", 2, ""},
        {"FIIFIIF", 2, "FII"},
        {"FIIFIIF", 1, "FIIFII"},
        {"FIIFIIF", 3, ""},
        {"FFFF", 2, "FF"},
        // Damaged archives and orphan incremental ones go with the chain they stand in.
        {"IIFIF", 1, "IIFI"},
        {"FiFIf", 1, "Fi"},
        {"FIffF", 1, "FIff"},
        // A damaged full is no chain of its own.
        {"FIIfI", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.archives) + ", keep " + std::to_string(c.keep));
        const auto archives = Chain(c.archives);
        const auto pruned = backup::ArchivesToPrune(archives, c.keep);
        EXPECT_EQ(Picture(pruned), c.pruned);
        // Always the oldest, in order.
        for (std::size_t i = 0; i < pruned.size(); ++i)
            EXPECT_EQ(pruned[i], archives[i]);
    }
}

TEST_F(ArchiveChain, AFolderListsOnlyTheSetsArchivesOldestFirst)
{
    for (const char* name : {"S-20240503-013000-incr.bck", "S-20240501-013000-full.bck",
                             "S-20240502-013000-incr.damaged.bck", "T-20240501-013000-full.bck", "S-notes.txt",
                             ".S-20240504-013000-full.bck.tmp"})
        Text(std::string("dest/") + name, "x");
    std::filesystem::create_directory(P("dest/S-20240505-013000-full.bck"));  // a folder is no archive
    const auto archives = backup::ListChainArchives(P("dest"), "S");
    std::vector<std::string> names;
    for (const TChainArchive& a : archives)
        names.push_back(a.fileName);
    EXPECT_EQ(names, (std::vector<std::string>{"S-20240501-013000-full.bck", "S-20240502-013000-incr.damaged.bck",
                                               "S-20240503-013000-incr.bck"}));
    EXPECT_THROW(backup::ListChainArchives(P("missing"), "S"), backup::EScheduleError);
}
