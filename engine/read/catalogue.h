// What an archive holds, from its front alone: the header and, when the
// first entry is the file-details list, its lines. Only the header, the
// first entry name and that list's segment are read, whatever the size of
// the archive; a later volume is never asked for.
#pragma once

#include "format/archive_format.h"
#include "format/details_lines.h"
#include "run/run_events.h"
#include "run/run_options.h"

#include <string>
#include <vector>

namespace backup {

struct TCatalogue {
    TArchiveHeader header;           // as far as it was read
    bool listRead = false;           // lines hold the file-details list
    TDetailsLines lines;             // read whole, or up to a damaged chunk
    // The archive's total: the header's while it is exact; from "2 GiB or
    // more" on the list's total when the list was read whole, else the
    // least the header allows (never negative).
    TTotalSize totalSize;
    // CannotReadArchive: the archive cannot be opened; InvalidArchive: its
    // front cannot be read; CompressionError: a chunk of the list is
    // damaged (the lines before it are given).
    TRunError error;
};

// Nothing is read, and no error given, when no file of that name exists. The
// continue flag is set just before the list is decoded, and cleared by an
// error.
TCatalogue ReadCatalogue(const TCatalogueOptions& options, const TRunContext& context);

}  // namespace backup
