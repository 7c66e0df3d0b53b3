// The catalogue: title, totals and file-details list from the front of an
// archive held in memory.
#include "fuzz_support.h"

#include "backup.h"
#include "platform/exceptions.h"

using namespace backup;

namespace {

// One component per thread count for the whole process (the list is
// decoded on the workers): made once, not for every input.
TBackupFile& Component(unsigned threads)
{
    static THeadlessHost host;
    static const auto make = [](unsigned n) {
        auto f = std::make_unique<TBackupFile>(nullptr, &host);
        f->Threads = n;
        f->OnError = [](TObject*, int, const std::string&) {};
        return f;
    };
    static const std::unique_ptr<TBackupFile> one = make(1);
    static const std::unique_ptr<TBackupFile> two = make(2);
    return threads == 2 ? *two : *one;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    TBackupFile& f = Component(fuzzing::ThreadsFor(input));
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
