// Runs the built bck with arguments, standard input from /dev/null (so it
// never finds a terminal), and captures its exit status and output.
#pragma once

#include <string>
#include <vector>

namespace testutil {

struct BckResult {
    int status = -1;
    std::string out;
    std::string err;
};

BckResult RunBck(const std::vector<std::string>& args);

}  // namespace testutil
