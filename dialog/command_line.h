// The dialog's command line: at most one file to open, and the two questions
// a terminal may ask without a window (--help, --version).
//
// Qt takes its own options (-platform, -style, ...) when the application
// object is made, and that needs a display; so --help and --version are looked
// for first, on the raw arguments, and the rest is read from what Qt left.
#pragma once

#include <string>
#include <vector>

namespace backup {

enum class TStartAction { saRun, saHelp, saVersion, saUsageError };
enum class TStartFileKind { sfNone, sfSet, sfArchive };

struct TCommandLine {
    TStartAction Action = TStartAction::saRun;
    TStartFileKind Kind = TStartFileKind::sfNone;
    std::string File;   // as given
    std::string Error;  // for saUsageError
};

// --help or --version among the arguments (program name excluded), before a
// "--"; anything else is left for ParseCommandLine. saRun when neither.
TStartAction TerminalQuestion(const std::vector<std::string>& args);

// The arguments Qt left (program name excluded): none, or one existing
// ".bfs" set or ".bck" archive (either case); "--" ends the options.
TCommandLine ParseCommandLine(const std::vector<std::string>& args);

std::string HelpText();
std::string VersionText();

}  // namespace backup
