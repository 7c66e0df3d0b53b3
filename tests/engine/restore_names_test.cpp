// Where a stored name is restored: the target folder's trailing "/", names of
// this system and of the original platform, "Restore full path", and the names
// that are refused because they would leave the target folder.
#include "restore/restore_names.h"

#include <gtest/gtest.h>

using namespace backup;

TEST(RestoreNames, TargetPathWithOrWithoutTrailingSlashGivesTheSameTargets)
{
    // The result for "/out" is the reference, and one or two trailing slashes must not change it,
    // for either kind of name and either setting. The exact targets are checked in the next test.
    for (const bool full : {false, true})
        for (const char* stored : {"/data/sub/a.dbf", "c:\\data\\sub\\a.dbf"}) {
            const std::string a = RestoreTargetName(stored, "/out", full);
            EXPECT_EQ(RestoreTargetName(stored, "/out/", full), a) << stored;
            EXPECT_EQ(RestoreTargetName(stored, "/out//", full), a) << stored;
        }
    // An empty path stays empty because it has a meaning of its own: names then go back to their
    // stored place. "/" gets no second slash.
    EXPECT_EQ(NormalizeTargetPath(""), "");
    EXPECT_EQ(NormalizeTargetPath("/"), "/");
    EXPECT_EQ(NormalizeTargetPath("rel"), "rel/");
}

TEST(RestoreNames, TargetsByNameKindAndFullPath)
{
    struct Case {
        const char* stored;
        const char* target;
        bool full;
        const char* expected;
    };
    // Without the full path just the last part of the name is kept; with an empty target the flag
    // makes no difference. "." is dropped and ".." takes back the part before it, so
    // "/data/./sub/../a.dbf" becomes data/a.dbf.
    const Case cases[] = {
        // Names of this system.
        {"/data/sub/a.dbf", "/out", false, "/out/a.dbf"},
        {"/data/sub/a.dbf", "/out", true, "/out/data/sub/a.dbf"},
        {"/data/sub/a.dbf", "", false, "/data/sub/a.dbf"},
        {"/data/sub/a.dbf", "", true, "/data/sub/a.dbf"},
        {"/data/x\\y.dbf", "/out", false, "/out/x\\y.dbf"},  // a backslash is part of a Linux name
        {"/data/./sub/../a.dbf", "/out", true, "/out/data/a.dbf"},
        {"//data//a.dbf", "/out", true, "/out/data/a.dbf"},
        {"/a.dbf", "/", true, "/a.dbf"},
        // Names written on a system with drive letters: the drive prefix is the root.
        {"c:\\data\\sub\\a.dbf", "/out", false, "/out/a.dbf"},
        {"c:\\data\\sub\\a.dbf", "/out", true, "/out/data/sub/a.dbf"},
        {"D:/data/a.dbf", "/out", true, "/out/data/a.dbf"},
        {"c:a.dbf", "/out", true, "/out/a.dbf"},
        {"\\\\server\\share\\a.dbf", "/out", true, "/out/server/share/a.dbf"},
        {"data\\a.dbf", "/out", true, "/out/data/a.dbf"},
        {"c:\\data\\..\\a.dbf", "/out", true, "/out/a.dbf"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RestoreTargetName(c.stored, c.target, c.full), c.expected)
            << c.stored << " -> " << c.target << (c.full ? " (full path)" : "");
}

TEST(RestoreNames, RefusedNames)
{
    struct Case {
        // A std::string with an explicit length, since a plain C string would end at the embedded
        // NUL and the rest of the name would be lost.
        std::string stored;
        const char* target;
        bool full;
        const char* why;
    };
    // A ".." is refused once it climbs above the root: "/data/../../etc/passwd" goes down one and
    // up two, whereas "c:\data\..\a.dbf" in the table above only returns to the root and is
    // accepted. A name ending in ".." or a separator leaves no file name.
    const Case cases[] = {
        {"/data/../../etc/passwd", "/out", true, "leaves the target folder"},
        {"c:\\..\\..\\etc\\passwd", "/out", true, "leaves the target folder"},
        {"..\\x.dbf", "/out", true, "leaves the target folder"},
        {"/data/..", "/out", false, "has no file name"},
        {"/data/..", "/out", true, "has no file name"},
        {"c:\\data\\", "/out", false, "has no file name"},
        {"c:\\data\\sub\\a.dbf", "", false, "not an absolute path of this system"},
        {"c:\\data\\sub\\a.dbf", "", true, "not an absolute path of this system"},
        {"data/a.dbf", "", false, "not an absolute path of this system"},
        {std::string("/data/a\0/../../x", 16), "/out", true, "NUL"},
        {std::string("/a.dbf\0", 7), "", false, "NUL"},
    };
    for (const Case& c : cases) {
        try {
            const std::string target = RestoreTargetName(c.stored, c.target, c.full);
            // Reached only when no exception was thrown, so an accepted name is reported together
            // with the target it gave.
            ADD_FAILURE() << c.stored << " gave " << target;
        } catch (const ERestoreNameError& e) {
            EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
            // rfind from position 0 can match only at the start, so this checks the message's
            // opening words.
            EXPECT_EQ(std::string(e.what()).rfind("Cannot restore \"", 0), 0u) << e.what();
        }
    }
}
