// What bck prints of an archive's own text: names and titles with their
// control characters escaped, whether or not the output is a terminal, and a
// Ctrl-C during verify reported as an interrupted check, not as damage.
#include "archive_builder.h"
#include "format/archive_format.h"
#include "archive_text.h"
#include "run_program.h"
#include "test_util.h"
#include "tree_util.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace backup;
using testutil::ArchiveBuilder;
using testutil::Bytes;

namespace {

testutil::ProgramResult RunBck(const std::vector<std::string>& args)
{
    return testutil::RunProgram(BCK_PATH, args);
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// No byte that a terminal would act on: C0 controls other than the line
// ends bck writes itself, DEL, and the C1 controls in UTF-8 form.
bool HarmlessOnATerminal(const std::string& text)
{
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\n') || c == 0x7F)
            return false;
    }
    for (unsigned char c = 0x80; c <= 0x9F; ++c)
        if (Contains(text, std::string{'\xC2', static_cast<char>(c)}))
            return false;
    return true;
}

const std::int32_t kDate = testutil::Dos(2020, 6, 15, 12, 0, 2);

// Names that would retitle the window, clear the screen, forge a line of
// output or start a C1 control sequence, and names that must stay as they are.
const std::string kTitle = "Weekly\x1B]0;owned\x07\x1B[2J";
const std::string kColour = "/d/\x1B[31mred.dbf";
const std::string kForged = "/d/a.dbf\n2020-06-15 12:00:02             9  /d/forged.dbf";
const std::string kC1 = std::string("/d/nul") + '\0' + "csi\xC2\x9B" "2J.dbf";
const std::string kOdd = "/d/tab\there del\x7F caf\xE9 \xE2\x80\x9B.dbf";
const std::string kForeign = "c:\\data\\a.dbf";

}  // namespace

TEST(TerminalText, EscapingRule)
{
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"/d/plain name.dbf", "/d/plain name.dbf"},
        {"\t\n\r", "\\t\\n\\r"},
        {"\x1B[2J", "\\e[2J"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x01\x07\x08\x0B\x0C\x1F\x7F", "\\x01\\x07\\x08\\x0b\\x0c\\x1f\\x7f"},
        {"\xC2\x80 \xC2\x9B \xC2\x9F", "\\xc2\\x80 \\xc2\\x9b \\xc2\\x9f"},  // U+0080, U+009B, U+009F
        {"\xE2\xC2\x9B", "\xE2\\xc2\\x9b"},       // a C1 control after a byte that is no UTF-8
        {"\xC2\xA0 caf\xC3\xA9 \xE2\x80\x9B", "\xC2\xA0 caf\xC3\xA9 \xE2\x80\x9B"},  // U+00A0, U+00E9, U+201B
        {"\x9B \xE0\x82\x9B caf\xE9 \xC2", "\x9B \xE0\x82\x9B caf\xE9 \xC2"},         // no UTF-8: left alone
        {kForeign, kForeign},                          // backslashes are not doubled
    };
    for (const Case& c : cases)
        EXPECT_EQ(bck::EscapeControls(c.text), c.shown) << c.shown;

    // JSON: the same strings to a reader, nothing a terminal acts on.
    const std::string json = nlohmann::json{{"t", "a\x7F\xC2\x9B\xC2\xA0\x1B"}}.dump();
    const std::string escaped = bck::EscapeJsonControls(json);
    EXPECT_EQ(escaped, "{\"t\":\"a\\u007f\\u009b\xC2\xA0\\u001b\"}");
    EXPECT_EQ(nlohmann::json::parse(escaped), nlohmann::json::parse(json));
}

TEST(TerminalText, ListInfoAndVerifyEscapeTheArchivesText)
{
    testutil::TempDir dir;
    const std::string archive = dir.file("a.bck");
    const std::string date = std::to_string(kDate);
    const std::string details = kColour + "\t" + date + "=1\r\n" + "/d/del\x7F caf\xE9.dbf\t" + date +
                                "=2\x1B[5m\r\n" + "no tab \x1B[2J\r\n";
    ArchiveBuilder(kTitle)
        .details(details)
        .file(kColour, kDate, {1})
        .file(kForged, kDate, {1})
        .file(kC1, kDate, {1})
        .file(kOdd, kDate, {1})
        .file(kForeign, kDate, {1})
        .end()
        .writeTo(archive);

    const auto list = RunBck({"list", archive});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    const std::string row = "2020-06-15 12:00:02             1  ";
    EXPECT_EQ(list.out, row + "/d/\\e[31mred.dbf\n" +
                            row + "/d/a.dbf\\n2020-06-15 12:00:02             9  /d/forged.dbf\n" +
                            row + "/d/nul\\x00csi\\xc2\\x9b2J.dbf\n" +
                            row + "/d/tab\\there del\\x7f caf\xE9 \xE2\x80\x9B.dbf\n" +
                            row + "c:\\data\\a.dbf\n");

    const auto info = RunBck({"info", archive});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_TRUE(Contains(info.out, "Title:      Weekly\\e]0;owned\\x07\\e[2J\n")) << info.out;
    EXPECT_TRUE(Contains(info.out, "  2020-06-15 12:00:02  1  /d/\\e[31mred.dbf\n")) << info.out;
    EXPECT_TRUE(Contains(info.out, "  2020-06-15 12:00:02  2\\e[5m  /d/del\\x7f caf\xE9.dbf\n")) << info.out;
    EXPECT_TRUE(Contains(info.out, "  no tab \\e[2J\n")) << info.out;
    EXPECT_TRUE(HarmlessOnATerminal(info.out)) << info.out;

    // JSON keeps the exact text for programs, escaped the JSON way.
    const auto json = RunBck({"info", archive, "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_TRUE(HarmlessOnATerminal(json.out)) << json.out;
    const nlohmann::json parsed = nlohmann::json::parse(json.out);
    EXPECT_EQ(parsed["title"], kTitle);
    EXPECT_EQ(parsed["details"][0]["path"], kColour);

    // A damaged entry is named escaped.
    const std::string bad = "/d/\x1B]0;owned\x07" "bad.dbf";
    Bytes segment = testutil::EncodeSegment(testutil::RecordBytes(1000));
    segment[segment.size() - 10] ^= 0xFF;
    ArchiveBuilder("T").entry(bad, kDate).raw(segment).end().writeTo(archive);
    const auto verify = RunBck({"verify", archive});
    EXPECT_EQ(verify.exitCode, 1);
    EXPECT_TRUE(Contains(verify.err, "bck: Damaged archive: entry \"/d/\\e]0;owned\\x07bad.dbf\": chunk 1 ")) << verify.err;
    EXPECT_TRUE(HarmlessOnATerminal(verify.err)) << verify.err;
    const auto listBad = RunBck({"list", archive});
    EXPECT_EQ(listBad.exitCode, 1);
    EXPECT_TRUE(Contains(listBad.err, "bck: entry \"/d/\\e]0;owned\\x07bad.dbf\": chunk 1 ")) << listBad.err;
}

TEST(TerminalText, RestoreNamesEntriesEscaped)
{
    testutil::TempDir dir;
    const std::string archive = dir.file("a.bck");
    ArchiveBuilder("T").file("c:\\data\\\xC2\x9B" "2J.dbf", kDate, {1}).end().writeTo(archive);
    const auto r = RunBck({"restore", archive});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.err, "bck: Cannot restore \"c:\\data\\\\xc2\\x9b2J.dbf\": it is not an absolute path"))
        << r.err;
    EXPECT_TRUE(HarmlessOnATerminal(r.err)) << r.err;
}

namespace {

// bck on a pseudo-terminal, as at a user's terminal: everything it shows, and
// its exit status. Once the screen shows ctrlCAfter, the user types Ctrl-C.
struct TerminalRun {
    int exitCode = -1;
    std::string screen;
};

TerminalRun RunAtTerminal(const std::vector<std::string>& args, const std::string& ctrlCAfter)
{
    std::vector<char*> argv{const_cast<char*>(BCK_PATH)};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execv(BCK_PATH, argv.data());
        _exit(127);
    }
    TerminalRun run;
    if (pid < 0)
        return run;
    bool typed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        pollfd fd{master, POLLIN, 0};
        if (poll(&fd, 1, 1000) == 0) {
            if (std::chrono::steady_clock::now() < deadline)
                continue;
            kill(pid, SIGKILL);  // never hang the suite
            break;
        }
        char buf[4096];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            break;  // EIO once the program has ended
        run.screen.append(buf, static_cast<std::size_t>(n));
        if (!typed && Contains(run.screen, ctrlCAfter)) {
            typed = write(master, "\x03", 1) == 1;
        }
    }
    close(master);
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    return run;
}

}  // namespace

TEST(TerminalText, VerifyAtATerminalEscapesTheProgressNameAndReportsCtrlCAsAnInterruptedCheck)
{
    testutil::TempDir dir;
    const std::string archive = dir.file("a.bck");
    ArchiveBuilder("T")
        .file("/d/\x1B]0;owned\x07" "big.dbf", kDate, testutil::RecordBytes(3 * kChunkSize), {1})
        .end()
        .writeTo(archive);

    // The disk prompt for volume 2 waits for the user, who presses Ctrl-C.
    const TerminalRun run = RunAtTerminal({"verify", archive}, "[OK/cancel]");
    EXPECT_EQ(run.exitCode, 1) << run.screen;
    EXPECT_TRUE(Contains(run.screen, "/d/\\e]0;owned\\x07big.dbf")) << run.screen;
    EXPECT_FALSE(Contains(run.screen, "\x1B]0;")) << "a raw name reached the terminal";
    EXPECT_TRUE(Contains(run.screen, "bck: Check interrupted: the archive was not verified to its end")) << run.screen;
    EXPECT_FALSE(Contains(run.screen, "Damaged archive")) << run.screen;
}
