// Runs a program as a user would from a shell without a terminal: standard
// input from /dev/null, standard output and error captured.
#pragma once

#include <string>
#include <vector>

namespace testutil {

struct ProgramResult {
    int exitCode = -1;  // -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs program with args in folder cwd (empty: the current one).
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cwd = {});

}  // namespace testutil
