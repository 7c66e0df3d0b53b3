// The attributes entry's reader: any bytes are refused as damage or read into
// records that write back to the very same bytes.
#include "fuzz_support.h"

#include "format/attributes_entry.h"
#include "run/run_error.h"

using namespace backup;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<TAttrRecord> records;
    try {
        records = DecodeAttributes(bytes);
    } catch (const EBackupError&) {
        return 0;
    }
    for (const TAttrRecord& r : records)
        if (r.path.empty() || r.path.size() > kMaxAttrPath || r.target.size() > kMaxAttrTarget ||
            r.xattrs.size() > kMaxXattrs || r.mtimeNsec >= 1000000000u || (r.mode & ~07777u) != 0)
            fuzzing::Finding("a record past a bound was read");
    // Version 1 bodies end with their fields, so they write back exactly.
    if (size >= 8 && data[4] == 1 && data[5] == 0 && data[6] == 0 && data[7] == 0 &&
        EncodeAttributes(records) != bytes)
        fuzzing::Finding("records that do not write back to their bytes");
    return 0;
}
