// The catalogue: title, totals and file-details list from the front of an
// archive held in memory.
#include "fuzz_support.h"

#include "component/backup.h"
#include "platform/exceptions.h"

using namespace backup;


extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    TBackupFile& f = fuzzing::SharedComponent(fuzzing::ThreadsFor(input));
    TMemoryStream in(std::vector<std::uint8_t>(data, data + size));
    f.InStream = &in;
    TStrings list;
    std::string title;
    try {
        f.GetArchiveInfo(kStreamArchiveName, &list, title);
    } catch (const Exception&) {
    }
    f.InStream = nullptr;
    // Nothing in the output may be longer than the input could carry, once inflated.
    std::size_t listed = 0;
    for (const std::string& line : list)
        listed += line.size();
    if (title.size() > size || listed > size * 1100 + 16384)
        fuzzing::Finding("the catalogue holds more than the archive could carry");
    return 0;
}
