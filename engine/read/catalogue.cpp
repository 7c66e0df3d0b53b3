#include "read/catalogue.h"

#include "format/details_lines.h"
#include "read/archive_walker.h"
#include "read/segment_reader.h"
#include "run/run_state.h"

#include "platform/file_system.h"

#include <memory>

namespace backup {

namespace {

// Whether the list just read is whole: a list continued in the next volume
// (never asked for here) is not, nor one the archive cuts short after it.
bool ListEndsHere(TArchiveWalker& walker)
{
    try {
        return walker.NextHead().kind != TEntryKind::Continuation;
    } catch (const Exception&) {
        return false;
    }
}

}  // namespace

TCatalogue ReadCatalogue(const TCatalogueOptions& options, const TRunContext& context)
{
    TCatalogue catalogue;
    if (!TArchiveReader::IsStreamName(options.archiveName) && !FileExists(options.archiveName))
        return catalogue;

    // The catalogue keeps no report of its own beyond what it returns.
    TRunReport report;
    TRunState state(context, report);
    std::unique_ptr<TArchiveWalker> walker;
    try {
        walker = std::make_unique<TArchiveWalker>(options.archiveName, options.inStream, context.codec);
    } catch (const EArchiveReadError& e) {
        state.Fail(TErrorCode::CannotReadArchive, e.Reason());
        catalogue.error = state.Error();
        return catalogue;
    }

    try {
        walker->ReadHeaderFields(catalogue.header);
        catalogue.totalSize = HeaderTotalSays(catalogue.header.totalSize);
        if (!options.withList) {
            (void)ReadInt32(walker->Stream());  // the first name length: read, and no further
            return catalogue;
        }
        const TEntryHead head = walker->NextHead();
        if (head.kind == TEntryKind::File && head.name == kFileListName) {
            // Decoded straight into lines: only the lines are held, within
            // bounds. The caller's list takes them only once the list was
            // read to its end (or to a damaged chunk).
            TDetailsLines decoded;
            TDetailsLineSink lines(decoded);
            (void)walker->ReadDate();  // the date of a temporary file: no meaning
            context.control.Begin();
            TSegmentReader(*walker, state).ReadSegment(&lines, true);
            if (!state.Continues() && state.ErrorCode() == TErrorCode::CompressionError)
                state.SetErrorDetail(options.archiveName + ": the file-details list holds a damaged chunk");
            lines.Finish();
            if (catalogue.totalSize.atLeast && state.Continues() && ListEndsHere(*walker))
                catalogue.totalSize =
                    ArchiveTotal(catalogue.header.totalSize, DetailsListTotal(decoded, lines.Bytes()));
            catalogue.lines = std::move(decoded);
            catalogue.listRead = true;
        }
    } catch (const std::exception& e) {
        // The report's own headline is "Invalid archive type": not twice.
        std::string why = e.what();
        const std::string headline = ErrorCodeMessage(TErrorCode::InvalidArchive) + ": ";
        if (why.compare(0, headline.size(), headline) == 0)
            why.erase(0, headline.size());
        state.Fail(TErrorCode::InvalidArchive, WithReason(options.archiveName, why));
    }
    catalogue.error = state.Error();
    return catalogue;
}

}  // namespace backup
