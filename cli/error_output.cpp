#include "error_output.h"

#include "archive_text.h"
#include "terminal_host.h"

#include <iostream>

namespace bck {

void PrintError(const std::string& message)
{
    if (TProgressBar* bar = TProgressBar::Active())
        bar->Clear();
    std::cout.flush();  // results printed so far come before the error
    // A message may quote a name or title read from an archive.
    std::cerr << "bck: " << EscapeControls(message) << '\n';
}

std::string Counted(std::int64_t n, const std::string& one, const std::string& many)
{
    return std::to_string(n) + ' ' + (n == 1 ? one : many);
}

}  // namespace bck
