#include "read/catalogue.h"

#include "format/details_lines.h"
#include "read/archive_walker.h"
#include "read/segment_reader.h"
#include "run/run_state.h"

#include "platform/file_system.h"

#include <memory>

namespace backup {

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
        if (!options.withList) {
            (void)ReadInt32(walker->Stream());  // the first name length: read, and no further
            return catalogue;
        }
        const TEntryHead head = walker->NextHead();
        if (head.kind == TEntryKind::File && head.name == kFileListName) {
            // Decoded straight into lines: only the lines are held, within
            // bounds. The caller's list takes them only once the list was
            // read to its end (or to a damaged chunk).
            std::vector<std::string> decoded;
            TDetailsLineSink lines(decoded);
            (void)walker->ReadDate();  // the date of a temporary file: no meaning
            context.control.Begin();
            TSegmentReader(*walker, state).ReadSegment(&lines, true);
            if (!state.Continues() && state.ErrorCode() == TErrorCode::CompressionError)
                state.SetErrorDetail(options.archiveName + ": the file-details list holds a damaged chunk");
            lines.Finish();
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
