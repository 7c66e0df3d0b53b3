/*
 * Talks to the user's systemd by running systemctl as a child process, once per request, and keeps
 * no state between calls. Systemctl puts --user in front of the arguments, and Require turns a
 * nonzero exit code into an EScheduleError carrying what was printed. Available answers with a
 * bool instead, so it can be asked first.
 */
#include "user_manager.h"

#include "child_process.h"
#include "scheduled_set.h"

#include <vector>

namespace backup {

namespace {

constexpr char kSystemctl[] = "systemctl";

TChildResult Systemctl(std::vector<std::string> args)
{
    args.insert(args.begin(), "--user");
    return RunChild(kSystemctl, args);
}

void Require(const TChildResult& r, const std::string& what)
{
    if (r.exitCode == 0)
        return;
    std::string said = r.output;
    // Trailing line ends are cut so that the text fits into a one-line message.
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r'))
        said.pop_back();
    // A negative code means that no child ran, so there is no output to quote.
    throw EScheduleError(WithReason("the systemd user manager could not " + what,
                                    r.exitCode < 0 ? std::string("systemctl cannot be started") : said));
}

}  // namespace

bool TSystemctlUserManager::Available()
{
    if (FindProgram(kSystemctl).empty())
        return false;
    // Asks the manager itself: without one, systemctl cannot connect.
    return Systemctl({"show", "--property=Version"}).exitCode == 0;
}

void TSystemctlUserManager::Reload()
{
    Require(Systemctl({"daemon-reload"}), "read the units again");
}

void TSystemctlUserManager::Enable(const std::string& unit, bool now)
{
    std::vector<std::string> args{"enable"};
    if (now)
        args.push_back("--now");
    args.push_back(unit);
    Require(Systemctl(args), "enable " + unit);
}

void TSystemctlUserManager::Disable(const std::string& unit, bool now)
{
    std::vector<std::string> args{"disable"};
    if (now)
        args.push_back("--now");
    args.push_back(unit);
    const TChildResult r = Systemctl(args);
    // A unit that was never loaded is no error: there is nothing to undo.
    if (r.exitCode != 0 && r.output.find("not loaded") == std::string::npos &&
        r.output.find("does not exist") == std::string::npos)
        Require(r, "disable " + unit);
}

}  // namespace backup
