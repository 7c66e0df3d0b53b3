// Other programs started by the schedules: systemctl, and the dialog that a
// click on a notification opens. Never through a shell.
#pragma once

#include <string>
#include <vector>

namespace backup {

struct TChildResult {
    int exitCode = -1;   // -1 when it could not be started or did not exit normally
    std::string output;  // standard output and standard error, as they came
};

// Runs program (looked up in PATH when it holds no "/") with args, standard
// input from /dev/null, and waits for it.
TChildResult RunChild(const std::string& program, const std::vector<std::string>& args);

// Starts program with args in a session of its own and does not wait for it:
// it outlives the caller. False when it cannot be started.
bool StartDetached(const std::string& program, const std::vector<std::string>& args);

// The program's full path: program itself when it holds a "/", else the
// first executable of that name in PATH; empty when there is none.
std::string FindProgram(const std::string& program);

}  // namespace backup
