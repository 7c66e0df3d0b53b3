// The attributes entry read from the end of an archive before the walk over
// it, so that a restore can give each file its attributes as the file takes
// its name instead of in a pass over every file at the end.
//
// The entry is the archive's last one: its head is looked for from the end
// of the last volume backward, and a head counts only when what follows it
// reads as a sound data segment (every chunk whole and checked, as the walk
// judges chunks) followed by the end-of-archive record and nothing more.
// Bytes that merely look like a head inside another entry's data fail that
// test or, crafted to pass it, are found out when the walk meets the entry
// itself (the caller compares the two).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace backup {

class TFileStream;

// The entry's data (as the walk would gather them) when its head lies in
// volume, at most budget bytes from its end, and the test above holds;
// nothing for an entry that is damaged, begins in an earlier volume or lies
// further back, and for a volume that cannot be read.
std::optional<std::string> ReadAttributesAtEnd(TFileStream& volume, std::int64_t budget);

}  // namespace backup
