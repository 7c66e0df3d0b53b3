/*
 * Turns the program's arguments into a start action. TerminalQuestion only looks for help and
 * version, stopping at the first hit; ParseCommandLine rejects options, settles on at most one
 * file and classifies it by its extension. Failures travel in the returned TCommandLine, as
 * saUsageError with a message, and no state is kept between calls.
 */
#include "command_line.h"

#include "platform/file_system.h"

#include <algorithm>
#include <cctype>

namespace backup {

namespace {

bool IsHelp(const std::string& a)
{
    return a == "--help" || a == "-h" || a == "-?";
}

bool IsVersion(const std::string& a)
{
    return a == "--version" || a == "-v";
}

// The extension in lower case, with its dot; archives copied from other
// systems may carry upper-case names.
std::string LowerExtension(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: in "/a.b/file" the dot is at 2 and the
    // slash at 4, so there is no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string ext = path.substr(dot);
    // std::tolower is undefined for negative values, which a plain char above 127 may give; hence
    // the unsigned char parameter.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

TCommandLine UsageError(std::string message)
{
    TCommandLine line;
    line.Action = TStartAction::saUsageError;
    line.Error = std::move(message);
    return line;
}

}  // namespace

TStartAction TerminalQuestion(const std::vector<std::string>& args)
{
    for (const std::string& a : args) {
        // After "--" even "-h" is a file name.
        if (a == "--")
            break;
        if (IsHelp(a))
            return TStartAction::saHelp;
        if (IsVersion(a))
            return TStartAction::saVersion;
    }
    return TStartAction::saRun;
}

TCommandLine ParseCommandLine(const std::vector<std::string>& args)
{
    std::vector<std::string> files;
    bool options = true;
    for (const std::string& a : args) {
        if (options && a == "--") {
            options = false;
            continue;
        }
        // A lone "-" counts as a file name and then fails on its missing extension.
        if (options && a.size() > 1 && a.front() == '-')
            return UsageError("unknown option " + a);
        files.push_back(a);
    }
    TCommandLine line;
    // No file is a valid start: the defaults saRun and sfNone stand.
    if (files.empty())
        return line;
    if (files.size() > 1)
        return UsageError("one file at a time: " + files[0] + ", " + files[1] + (files.size() > 2 ? ", ..." : ""));
    line.File = files.front();
    const std::string ext = LowerExtension(line.File);
    if (ext == ".bfs")
        line.Kind = TStartFileKind::sfSet;
    else if (ext == ".bck")
        line.Kind = TStartFileKind::sfArchive;
    else
        return UsageError(line.File + " is neither a backup set (.bfs) nor an archive (.bck)");
    // Checked last, so a wrong extension is reported even when the file is missing too.
    if (!FileExists(line.File))
        return UsageError(line.File + ": no such file");
    return line;
}

std::string HelpText()
{
    return "Usage: backup [FILE]\n"
           "\n"
           "The backup-and-restore dialog.\n"
           "\n"
           "  FILE.bfs        open this backup set on the Backup page\n"
           "  FILE.bck        open the Restore page on the archive's folder, the archive selected\n"
           "  -h, --help      print this help and exit\n"
           "  -v, --version   print the version and exit\n"
           "\n"
           "Backup sets and the default set live in the program's folder: the folder of\n"
           "the executable when it is writable, otherwise $XDG_DATA_HOME/backup\n"
           "(~/.local/share/backup). The command line program is bck (see bck --help).\n";
}

std::string VersionText()
{
    return std::string("backup ") + BACKUP_VERSION + "\n";
}

}  // namespace backup
