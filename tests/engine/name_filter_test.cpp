// Which stored names a run takes by its include and exclude patterns.
#include "run/name_filter.h"

#include <gtest/gtest.h>

using namespace backup;

TEST(NameFilter, PatternsWithASlashTakeWholeNamesTheOthersTheLastPart)
{
    struct Case {
        std::vector<std::string> includes;
        std::vector<std::string> excludes;
        const char* name;
        bool taken;
    };
    const Case cases[] = {
        {{}, {}, "/home/sam/a.txt", true},
        {{"*.txt"}, {}, "/home/sam/a.txt", true},
        {{"*.txt"}, {}, "/home/sam/a.TXT", false},                   // letter case counts
        {{"a.txt"}, {}, "/home/sam/a.txt", true},                    // the last part only
        {{"sam/a.txt"}, {}, "/home/sam/a.txt", false},               // a "/": the whole name
        {{"/home/*"}, {}, "/home/sam/a.txt", true},                  // "*" takes "/" there
        {{"*.*"}, {}, "/home/sam.d/README", true},                   // ".*": no extension too
        {{"/home/sam.d/README.*"}, {}, "/home/sam.d/README", true},  // judged on the last part
        {{"?.txt"}, {}, "/home/sam/\xC3\xA4.txt", true},             // "?" is one character
        {{"a.dbf"}, {}, "c:\\data\\a.dbf", true},                    // drive names part at "\"
        {{"a.dbf"}, {}, "/data\\a.dbf", false},                      // a "/" name only at "/"
        {{"*.txt", "*.dbf"}, {}, "/x/b.dbf", true},                  // any include
        {{}, {"*.txt"}, "/home/sam/a.txt", false},
        {{"*.txt"}, {"*/old/*"}, "/home/old/a.txt", false},          // an exclude wins
        {{"*.txt"}, {"*/old/*"}, "/home/new/a.txt", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TNameFilter(c.includes, c.excludes).Takes(c.name), c.taken)
            << c.name << " " << testing::PrintToString(c.includes) << " " << testing::PrintToString(c.excludes);
}
