// The wildcard matcher: a name and a mask, separated by the first NUL.
#include "fuzz_support.h"

#include "platform/wildcard.h"

using namespace backup;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto [name, mask] = fuzzing::SplitAt(std::string_view(reinterpret_cast<const char*>(data), size), '\0');
    (void)MatchesMask(name, mask);
    if (!MatchesMask(name, "*") || !MatchesMask(name, "*.*"))
        fuzzing::Finding("\"*\" or \"*.*\" refused a name");
    if (!HasWildcards(name) && !MatchesMask(name, name))
        fuzzing::Finding("a name without wildcards does not match itself");
    return 0;
}
