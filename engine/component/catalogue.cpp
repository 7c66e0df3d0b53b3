// GetArchiveInfo: what an archive holds, from its front alone.
//
// Only the header, the first entry name and, when that entry is the
// file-details list, its data segment are read, whatever the size of the
// archive; a later volume is never asked for.
#include "read/archive_reader.h"
#include "component/backup.h"
#include "format/details_lines.h"

#include "platform/file_system.h"

namespace backup {

void TBackupFile::GetArchiveInfo(const std::string& ArchiveName, TStrings* List, std::string& Title)
{
    CheckNotBusy();
    Title.clear();
    TotalSize = 0;
    FileCount = 0;
    FilesDone = 0;
    if (!TArchiveReader::IsStreamName(ArchiveName) && !FileExists(ArchiveName))
        return;

    std::unique_ptr<TArchiveReader> reader;
    try {
        reader = std::make_unique<TArchiveReader>(ArchiveName, InStream);
    } catch (const EArchiveReadError& e) {
        FRun.Fail(3, e.Reason());
        FRun.Report(3);
        throw EAbort();  // reported already: end the caller's handler silently
    }

    TStream& s = reader->Stream();
    try {
        Title = ReadText(s, ReadInt32(s));
        TotalSize = ReadInt32(s);
        FileCount = ReadInt32(s);
        const std::int32_t length = ReadInt32(s);
        if (length > 0 && List != nullptr && ReadText(s, length) == kFileListName) {
            // Decoded straight into lines: only the lines are held, within
            // bounds. The caller's list takes them only once the list was
            // read to its end (or to a damaged chunk): a list cut short by
            // a failure leaves it as it was.
            TStrings decoded;
            TDetailsLineSink lines(decoded);
            (void)ReadInt32(s);  // the date of a temporary file: no meaning
            FRun.Resume();
            ReadSegment(s, &lines, true);
            if (!FRun.Continues() && FRun.ErrorCode() == 6)
                FRun.SetErrorDetail(ArchiveName + ": the file-details list holds a damaged chunk");
            lines.Finish();
            *List = std::move(decoded);
        }
    } catch (const std::exception& e) {
        // The report's own headline is "Invalid archive type": not twice.
        std::string why = e.what();
        const std::string headline = ErrorMessage(5) + ": ";
        if (why.compare(0, headline.size(), headline) == 0)
            why.erase(0, headline.size());
        FRun.Fail(5, WithReason(ArchiveName, why));
        FRun.Report(5);
    }
}

}  // namespace backup
