// The program's folder: where the file dialogs start, where Create Default Set
// writes "Default.bfs" and where the Restore page first looks.
//
// A build or a portable copy keeps its sets beside the executable. An
// installed program cannot write there, so it uses the user's data folder.
#pragma once

#include <functional>
#include <string>

namespace backup {

struct TProgramFolderInputs {
    std::string ExecutableFolder;
    std::string XdgDataHome;  // $XDG_DATA_HOME as set (empty when unset)
    std::string Home;         // $HOME
    std::function<bool(const std::string&)> IsWritable;
};

// The executable's folder when it is writable, otherwise
// $XDG_DATA_HOME/backup (an unset or relative $XDG_DATA_HOME counts as
// $HOME/.local/share). With its trailing "/"; nothing is created.
std::string ChooseProgramFolder(const TProgramFolderInputs& in);

// ChooseProgramFolder for the running process; a data folder that does not
// exist yet is created (private to the user).
std::string ProgramFolder(const std::string& executableFolder);

}  // namespace backup
