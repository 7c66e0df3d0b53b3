// bck backup --set: a backup set file supplies what the command line leaves
// open, and a set file that cannot be read is a usage error.
#include "archive_walker.h"
#include "run_program.h"
#include "test_util.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

class BckBackupSet : public ::testing::Test {
protected:
    std::string P(const std::string& rel) const { return dir.file(rel); }
    void Text(const std::string& rel, const std::string& text)
    {
        testutil::WriteFileBytes(P(rel), testutil::Bytes(text.begin(), text.end()));
    }
    testutil::ProgramResult Bck(const std::vector<std::string>& args) const
    {
        return testutil::RunProgram(BCK_PATH, args, dir.str());
    }
    testutil::WalkedArchive Walk(const std::string& rel) const
    {
        return testutil::WalkArchive({testutil::ReadFileBytes(P(rel))});
    }
    std::vector<std::string> Names(const testutil::WalkedArchive& a) const
    {
        std::vector<std::string> names;
        for (const auto& e : a.entries)
            names.push_back(e.name);
        return names;
    }

    testutil::TempDir dir;
};

}  // namespace

TEST_F(BckBackupSet, SetSuppliesTitleOptionsAndEntriesBeforeTheCommandLines)
{
    const testutil::Bytes records = testutil::RecordBytes(20000, 1);
    testutil::WriteFileBytes(P("a.dbf"), records);
    testutil::WriteFileBytes(P("b.dbf"), records);
    testutil::WriteFileBytes(P("c.lst"), records);
    // LF-only, as a set edited by hand here would be; level 3 is "None".
    Text("s.bfs", "[Title]\nTitle=Weekly\n[Save File Details]\nSaveFileDetails=0\n[Backup Mode]\nBackupMode=0\n"
                  "[CompressionLevel]\nCompressionLevel=3\n[Files]\n0=" + P("b.dbf") + "\n1=" + P("a.dbf") + "\n");

    const auto r = Bck({"backup", "out.bck", P("c.lst"), "--set", "s.bfs"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto a = Walk("out.bck");
    ASSERT_TRUE(a.complete);
    EXPECT_EQ(a.title, "Weekly");
    EXPECT_EQ(Names(a), (std::vector<std::string>{P("b.dbf"), P("a.dbf"), P("c.lst"), "FILE:ATTR"}));
    EXPECT_LT(a.entries[0].chunkLengths[0], 0) << "stored, as level None asks";

    // Options on the command line win over the set's.
    const auto again = Bck({"backup", "again.bck", "--set", "s.bfs", "--title", "Mine", "--level", "max", "--details"});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    const auto b = Walk("again.bck");
    EXPECT_EQ(b.title, "Mine");
    EXPECT_EQ(Names(b), (std::vector<std::string>{"FILE:LIST", P("b.dbf"), P("a.dbf"), "FILE:ATTR"}));
    EXPECT_GT(b.entries[1].chunkLengths[0], 0) << "compressed at level max";
}

TEST_F(BckBackupSet, UnreadableSetFileIsAUsageErrorNamingIt)
{
    fs::create_directory(P("folder.bfs"));
    for (const std::string set : {"missing.bfs", "folder.bfs"}) {
        const auto r = Bck({"backup", "out.bck", "x.dbf", "--set", set});
        EXPECT_EQ(r.exitCode, 2) << set;
        EXPECT_NE(r.err.find(set), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(P("out.bck")));
    }
    // A readable set with nothing in it and no entries here: nothing to back up.
    Text("empty.bfs", "");
    EXPECT_EQ(Bck({"backup", "out.bck", "--set", "empty.bfs"}).exitCode, 2);
}
