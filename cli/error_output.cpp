#include "error_output.h"

#include "terminal_host.h"

#include <iostream>

namespace bck {

void PrintError(const std::string& message)
{
    if (TProgressBar* bar = TProgressBar::Active())
        bar->Clear();
    std::cout.flush();  // results printed so far come before the error
    std::cerr << "bck: " << message << '\n';
}

std::string Counted(std::int64_t n, const std::string& one, const std::string& many)
{
    return std::to_string(n) + ' ' + (n == 1 ? one : many);
}

}  // namespace bck
