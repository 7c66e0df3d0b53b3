// The Restore page: browsing for archives (the drive box lists the mounted
// volumes' roots, the folder tree shows the chosen drive's folders, and the
// archive list the ".bck" files of the chosen folder), the catalogue of the
// selected archive, the choice of the other folder, and the restore itself.
#include "Main.h"

#include "ui_Main.h"

#include "format/archive_format.h"
#include "platform/dos_time.h"
#include "run/run_summary.h"
#include "platform/exceptions.h"
#include "platform/file_system.h"
#include "text.h"

#include <QDate>
#include <QDir>
#include <QFileSystemModel>
#include <QLocale>
#include <QStorageInfo>

#include <algorithm>
#include <charconv>
#include <optional>
#include <set>

namespace backup {

namespace {

// A details line that cannot be shown: the platform's conversion error.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// A damaged line may be long; its start is enough to find it.
std::string Shortened(const std::string& text)
{
    constexpr std::size_t kShown = 200;
    return text.size() <= kShown ? text : text.substr(0, kShown) + "...";
}

[[noreturn]] void ThrowConvertError(const std::string& line, const std::string& what)
{
    throw EConvertError("Cannot show the file-details line \"" + Shortened(line) + "\": " + what);
}

// The date a DOS date-time names, or an invalid date when its fields name no
// date and time (the time of day is checked too, though only the date shows).
QDate DosDate(std::int32_t dos)
{
    const std::optional<TDosFields> f = UnpackDosTime(dos);
    return f ? QDate(f->year, f->month, f->day) : QDate();
}

}  // namespace

QString ContentLine(std::int32_t fileCount, std::int64_t totalSize, bool atLeast)
{
    // Never a negative size, whatever a damaged header says.
    totalSize = std::max<std::int64_t>(totalSize, 0);
    if (atLeast)
        return QStringLiteral("%1 files, at least %2 KB total").arg(fileCount).arg(totalSize / 1024);
    // Kilobytes rounded to the nearest whole number, a half to the even one.
    std::int64_t kb = totalSize / 1024;
    const std::int64_t rest = totalSize % 1024;
    if (rest > 512 || (rest == 512 && kb % 2 != 0))
        ++kb;
    return QStringLiteral("%1 files, %2 KB total").arg(fileCount).arg(kb);
}

QString DetailsLine(const std::string& line)
{
    // A line is path, tab, DOS date-time, "=", size. A path may itself hold
    // "=" or a tab, the size and the date-time neither: so the line is split
    // at its last "=" and at the last tab before that.
    const std::size_t equals = line.rfind('=');
    const std::size_t tab = equals == std::string::npos || equals == 0 ? std::string::npos
                                                                       : line.rfind('\t', equals - 1);
    if (equals == std::string::npos || tab == std::string::npos)
        ThrowConvertError(line, "it is not path, tab, date and time, \"=\" and size");
    const std::string path = line.substr(0, tab);
    const std::string dateText = line.substr(tab + 1, equals - tab - 1);
    const std::string size = line.substr(equals + 1);

    // The date-time is a decimal integer with an optional sign.
    std::int32_t dos = 0;
    const char* first = dateText.data();
    const char* last = dateText.data() + dateText.size();
    const bool plus = first != last && *first == '+';
    if (plus)
        ++first;
    const auto [end, error] = std::from_chars(first, last, dos);
    if (first == last || (plus && *first == '-') || error != std::errc() || end != last)
        ThrowConvertError(line, "'" + Shortened(dateText) + "' is not a valid integer value");

    QString date;
    if (dos == kInvalidDosTime) {
        // What a backup writes for a file whose time lies outside 1980 to
        // 2107 (Linux files can be dated 1970): a readable line of its own.
        date = QStringLiteral("an unknown date");
    } else {
        const QDate day = DosDate(dos);
        if (!day.isValid())
            ThrowConvertError(line, "'" + dateText + "' is not a valid DOS date and time");
        date = QLocale::system().toString(day, QLocale::ShortFormat);
    }
    return QStringLiteral("%1 from %2, %3 bytes").arg(ToQString(path), date, ToQString(size));
}

void TBackupDialog::SetUpBrowser()
{
    std::set<QString> roots;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes())
        if (volume.isValid() && volume.isReady())
            roots.insert(volume.rootPath());
    roots.insert(QDir::rootPath());
    for (const QString& root : roots)
        ui->DriveComboBox1->addItem(root);

    FFolderModel = new QFileSystemModel(this);
    FFolderModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    FFolderModel->setRootPath(QDir::rootPath());
    ui->DirectoryListBox1->setModel(FFolderModel);
    for (int column = 1; column < FFolderModel->columnCount(); ++column)
        ui->DirectoryListBox1->hideColumn(column);
}

void TBackupDialog::ShowFolder(const QString& folder)
{
    const QString path = QDir::cleanPath(QDir(folder).absolutePath());
    // The drive is the volume whose root is the longest start of the path.
    int drive = 0;
    for (int i = 0; i < ui->DriveComboBox1->count(); ++i) {
        const QString root = ui->DriveComboBox1->itemText(i);
        const bool under = path == root || path.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
        if (under && root.size() > ui->DriveComboBox1->itemText(drive).size())
            drive = i;
    }
    {
        const QSignalBlocker quiet(ui->DriveComboBox1);
        ui->DriveComboBox1->setCurrentIndex(drive);
    }
    ui->DirectoryListBox1->setRootIndex(FFolderModel->index(ui->DriveComboBox1->currentText()));
    const QModelIndex index = FFolderModel->index(path);
    ui->DirectoryListBox1->setCurrentIndex(index);
    ui->DirectoryListBox1->expand(index);
    ui->DirectoryListBox1->scrollTo(index);
    ListArchives(path);
}

void TBackupDialog::ListArchives(const QString& folder)
{
    // Filling the list is no selection by the user: no click, and none selected.
    const QSignalBlocker quiet(ui->FileListBox1);
    FArchiveFolder = folder;
    ui->FileListBox1->clear();
    // Continuation volumes (.002, ...) do not match: an archive is chosen by
    // its first volume.
    const QFileInfoList archives =
        QDir(folder).entryInfoList({QStringLiteral("*.bck")}, QDir::Files, QDir::Name);
    for (const QFileInfo& archive : archives) {
        auto* item = new QListWidgetItem(archive.fileName(), ui->FileListBox1);
        item->setData(Qt::UserRole, QFile::encodeName(archive.absoluteFilePath()));
    }
}

void TBackupDialog::RefreshArchives()
{
    if (FArchiveFolder.isEmpty())
        return;
    const QList<QListWidgetItem*> selected = ui->FileListBox1->selectedItems();
    const QString name = selected.isEmpty() ? QString() : selected.constFirst()->text();
    ListArchives(FArchiveFolder);
    if (name.isEmpty())
        return;
    const QList<QListWidgetItem*> again = ui->FileListBox1->findItems(name, Qt::MatchExactly);
    if (!again.isEmpty()) {
        const QSignalBlocker quiet(ui->FileListBox1);
        ui->FileListBox1->setCurrentItem(again.constFirst(), QItemSelectionModel::ClearAndSelect);
    }
    UpdateControls();
}

std::string TBackupDialog::SelectedArchive() const
{
    const QList<QListWidgetItem*> selected = ui->FileListBox1->selectedItems();
    return selected.isEmpty() ? std::string() : selected.constFirst()->data(Qt::UserRole).toByteArray().toStdString();
}

void TBackupDialog::DriveComboBox1Change()
{
    const QString root = ui->DriveComboBox1->currentText();
    ShowFolder(FDriveFolders.value(root, root));
    UpdateControls();
}

void TBackupDialog::DirectoryListBox1Change()
{
    const QString folder = FFolderModel->filePath(ui->DirectoryListBox1->currentIndex());
    if (folder.isEmpty())
        return;
    FDriveFolders.insert(ui->DriveComboBox1->currentText(), folder);
    ListArchives(folder);
    UpdateControls();
}

void TBackupDialog::FileListBox1Click()
{
    // The component reads no catalogue while it runs (the list is locked
    // then), nor a second one inside the first's message processing.
    if (Running() || FReadingCatalogue)
        return;
    TStrings list;  // created empty for this selection, released on every way out
    ui->MeFiles->clear();
    MeFilesSelectionChange();
    std::string title;
    {
        TCatalogueScope reading(*this);
        // An archive that cannot be opened is reported there; the silent
        // abort that follows ends this handler.
        Backupfile1.GetArchiveInfo(SelectedArchive(), &list, title);
    }
    ui->ArchiveTitleEdit->setText(ToQString(title));
    if (title.empty()) {
        // No title, no content line and no details lines.
        ui->ArchiveContentEdit->clear();
    } else {
        ui->ArchiveContentEdit->setText(ContentLine(Backupfile1.FileCount, Backupfile1.TotalSize64(),
                                                    !Backupfile1.TotalSizeKnown()));
        ShowDetails(list);
    }
    UpdateControls();
}

void TBackupDialog::ShowDetails(const TStrings& lines)
{
    // The memo repaints once, also when a line cannot be converted.
    struct TSuspended {
        QWidget* w;
        explicit TSuspended(QWidget* widget) : w(widget) { w->setUpdatesEnabled(false); }
        ~TSuspended() { w->setUpdatesEnabled(true); }
    } suspended(ui->MeFiles);

    // Each line keeps its stored name, so that selected lines can be restored.
    const QSignalBlocker quiet(ui->MeFiles);
    ui->MeFiles->clear();
    for (const std::string& line : lines) {
        auto* item = new QListWidgetItem(DetailsLine(line), ui->MeFiles);  // a line that cannot be read ends here
        TFileDetails details;
        if (ParseFileDetailsLine(line, details))
            item->setData(Qt::UserRole, QByteArray::fromStdString(details.path));
        item->setToolTip(item->text());
    }
    if (ui->MeFiles->count() == 0) {
        auto* notice = new QListWidgetItem(QStringLiteral("No extended file information in this archive"), ui->MeFiles);
        notice->setFlags(Qt::ItemIsEnabled);
    }
}

std::vector<std::string> TBackupDialog::SelectedDetailNames() const
{
    std::vector<std::string> names;
    for (const QListWidgetItem* item : ui->MeFiles->selectedItems()) {
        const QVariant name = item->data(Qt::UserRole);
        if (name.isValid())
            names.push_back(name.toByteArray().toStdString());
    }
    return names;
}

void TBackupDialog::MeFilesSelectionChange()
{
    const std::size_t n = SelectedDetailNames().size();
    ui->RestoreBitBtn->setText(n == 0 ? QStringLiteral("&Restore") : QStringLiteral("&Restore %1 selected").arg(n));
}

bool TBackupDialog::ConfirmRestoreToStoredPlaces()
{
    TRestorePlan plan;
    QString unreadable;
    try {
        TCatalogueScope reading(*this);
        plan = Backupfile1.PlanRestore(SelectedArchive(), {});
    } catch (const EAbort&) {
        throw;
    } catch (const std::exception& e) {
        unreadable = ToQString(e.what());  // the restore reports it in full
    }
    if (FCloseWhenRunEnds)
        return false;
    const auto files = [](std::int32_t n) {
        return n == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(n);
    };
    QString question = QStringLiteral("Restore %1 to the places they were backed up from?").arg(files(plan.Writes()));
    if (plan.replace == 0)
        question += QStringLiteral("\nNo existing file would be replaced.");
    else
        question += QStringLiteral("\n%1 would be replaced by an older copy (%2 existing in all).")
                        .arg(plan.replaceOlder == 1 ? QStringLiteral("1 existing file")
                                                    : QStringLiteral("%1 existing files").arg(plan.replaceOlder))
                        .arg(plan.replace);
    if (plan.refuse != 0)
        question += QStringLiteral("\n%1 cannot be restored there.").arg(files(plan.refuse));
    if (!unreadable.isEmpty())
        question += QStringLiteral("\nThe archive could not be read to its end (%1): files after that point would "
                                   "not be restored.")
                        .arg(unreadable);
    return FHost->MessageDlg(this, question, TMsgDlgType::mtConfirmation, mbYes | mbNo) == TModalResult::mrYes;
}

void TBackupDialog::VerifyBitBtnClick()
{
    const std::string archive = SelectedArchive();
    if (archive.empty())
        return;
    TArchiveCheck check;
    {
        TRunScope run(*this, TRunKind::rkRestore);
        FRunArchive = archive;
        ui->Label1->setText(QStringLiteral("Verifying ..."));
        check = Backupfile1.VerifyArchive(archive);
    }
    if (FCloseWhenRunEnds)
        return;
    const QString stoppedIn = ToQString(ExtractFileName(check.faultVolume.empty() ? archive : check.faultVolume));
    // A cancel, or a volume the user did not give, says nothing about the
    // archive: only a fault the check found is damage.
    if (!check.complete && (check.volumeRefused || check.interrupted)) {
        FHost->ShowMessage(this, QStringLiteral("Check interrupted: the archive was not verified to its end (stopped in %1)")
                                     .arg(stoppedIn) +
                                     (check.volumeRefused ? QStringLiteral("\nThe next volume was not given.") : QString()));
        return;
    }
    if (!check.complete) {
        // The first line names the entry and the volume: the offer needs no
        // second line saying where.
        OfferSalvage(QStringLiteral("Damaged archive: %1 (in %2)").arg(ToQString(check.fault), stoppedIn), {}, archive);
        return;
    }
    QString text = QStringLiteral("Archive complete and undamaged: %1, %2 bytes (file data and file-details list), %3")
                       .arg(check.files == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(check.files))
                       .arg(check.decodedAll)
                       .arg(check.volumes == 1 ? QStringLiteral("1 volume")
                                               : QStringLiteral("%1 volumes").arg(check.volumes));
    // Chunks kept raw carry no check value of their own: the checksums vouch
    // for them where the archive has them.
    if (check.hasAttributes)
        text += QStringLiteral("\n%1 of %2 checked against their SHA-256 checksums (stored chunks included)")
                    .arg(check.checksummed)
                    .arg(check.files == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(check.files));
    else if (check.storedChunks != 0)
        text += QStringLiteral("\n%1 of %2 chunks are stored uncompressed and could not be checked")
                    .arg(check.storedChunks)
                    .arg(check.chunks);
    FHost->ShowMessage(this, text);
}

void TBackupDialog::rbOrigpathClick()
{
    UpdateControls();
}

void TBackupDialog::RestorePathButtonClick()
{
    const QString typed = ui->EdPath->text();
    QString folder = DirectoryExists(ToStdString(typed)) ? typed : QString();
    if (!FHost->SelectDirectory(this, folder))
        return;
    // A folder typed in the dialog that does not exist yet, which the user
    // agreed there to create, is made with its parents. One that cannot be
    // made is passed over without a message: a restore into it reports it.
    const std::string chosen = ToStdString(folder);
    if (!chosen.empty() && !DirectoryExists(chosen))
        (void)ForceDirectories(chosen);
    ui->EdPath->setText(folder);
}

void TBackupDialog::RestoreBitBtnClick()
{
    // The application-starting cursor for the rest of the handler; the run's
    // bracket keeps it up during the run.
    TOverrideCursor appStarting(kAppStarting);
    const int mode = ui->rgRestoreMode->ItemIndex();
    Backupfile1.RestoreMode = static_cast<TRestoreMode>(mode < 0 ? 0 : mode);

    // The stored places are the empty target; another folder is taken as
    // typed (not trimmed), but must hold more than blanks.
    std::string target;
    if (!ui->rbOrigpath->isChecked()) {
        const QString typed = ui->EdPath->text();
        if (Trim(ToStdString(typed)).empty()) {
            FHost->ShowMessage(this, QStringLiteral("Please enter a target path"));
            return;
        }
        target = ToStdString(typed);
    }
    // "Restore full path" counts only while it can be used, with "Other path:".
    Backupfile1.RestoreFullPath = ui->CbFullPath->isEnabled() && ui->CbFullPath->isChecked();
    // Selected lines of the details list: only those files.
    const std::vector<std::string> chosen = SelectedDetailNames();
    if (chosen.empty()) {
        Backupfile1.RestoreFilter = nullptr;
    } else {
        Backupfile1.RestoreFilter = [names = std::set<std::string>(chosen.begin(), chosen.end())](
                                        const std::string& stored) { return names.count(stored) != 0; };
    }
    struct TFilterReset {
        TBackupFile& f;
        ~TFilterReset() { f.RestoreFilter = nullptr; }
    } filterReset{Backupfile1};

    // Back to the stored places, files there are replaced: the user sees
    // how many before anything is written.
    if (target.empty() && !ConfirmRestoreToStoredPlaces())
        return;

    // Ended before a salvage is offered, which runs in a bracket of its own.
    std::optional<TRunScope> run;
    run.emplace(*this, TRunKind::rkRestore);
    FRunArchive = SelectedArchive();
    const bool restored = Backupfile1.Restore(SelectedArchive(), target);
    ui->Label1->clear();
    if (FCloseWhenRunEnds)
        return;  // the window is closing; no one is left to read the result
    // The progress bar stays up, at its last position, while the result shows.
    const TRunReport& report = Backupfile1.LastReport();
    // Files written whose bytes disagree with their checksums: the run did
    // not give back what was backed up, whatever it counted. (Those with a
    // chunk kept raw waited for theirs and are among the files not restored.)
    std::vector<TEntryFailure> wrong;
    for (const TDamagedEntry& e : report.damage.entries)
        if (e.checksumFails && !e.writtenAs.empty())
            wrong.push_back({TFailureKind::Damaged, e.writtenAs.empty() ? e.name : e.writtenAs,
                             (e.writtenAs.empty() ? e.name : e.writtenAs) + ": " + e.why});
    const bool whole = restored && wrong.empty();
    QString result = whole ? QStringLiteral("Restore successfully finished, %1 files of %2 restored")
                                 .arg(Backupfile1.FilesDone)
                                 .arg(Backupfile1.FileCount)
                           : QStringLiteral("Restore failed or user has canceled");
    if (!restored && Backupfile1.FilesDone > 0)
        result += QStringLiteral("\n%1 of %2 files were restored.").arg(Backupfile1.FilesDone).arg(Backupfile1.FileCount);
    if (!wrong.empty()) {
        result += QStringLiteral("\n%1 files of %2 were restored, but these disagree with their checksums: the "
                                 "archive is damaged there:")
                      .arg(Backupfile1.FilesDone)
                      .arg(Backupfile1.FileCount);
        for (const std::string& line : NotDoneLines(wrong))
            result += ListLine(line);
    }
    if (!report.skipped.empty()) {
        result += QStringLiteral("\nNot restored:");
        for (const std::string& line : NotDoneLines(report.skipped))
            result += ListLine(line);
    }
    if (!report.clashes.empty()) {
        result += QStringLiteral("\nFiles of the same name from different folders went into one folder; the "
                                 "restore mode decided which copy stays. Tick \"Restore full path\" to keep them "
                                 "apart:");
        for (const std::string& line : ClashLines(report.clashes))
            result += ListLine(line);
    }
    result += WarningLines(report.warnings);
    // Damage met: the archive may still give more than this run did.
    if ((!restored && report.damage.Any() && Backupfile1.ErrorCode() != 0) || !wrong.empty()) {
        const std::string archive = FRunArchive;
        run.reset();
        if (FCloseWhenRunEnds)
            return;
        OfferSalvage(result, DamageWhere(report.damage), archive);
        return;
    }
    FHost->ShowMessage(this, result);
}

}  // namespace backup
