// The Backup page: editing the set's entries and running a backup.
#include "Main.h"

#include "ui_Main.h"

#include "platform/file_system.h"
#include "run/run_summary.h"
#include "text.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QRegularExpression>
#include <QStorageInfo>

namespace backup {

namespace {

const QString kAddFilesFilter = QStringLiteral(
    "All Files (*.*)|*.*|xBase Files (*.dbf, *.fpt)|*.dbf;*.fpt|List Files (*.lst)|*.lst|Data Files (*.dta)|*.dta");

// Four paragraphs, each pair joined by two carriage returns.
const QString kCompressionWarning = QStringLiteral(
    "You have elected to compress your Backup Data.\r\r"
    "The compression routine is an Industry Standard one, but was not created by Quarnell.  We are therefore "
    "unable to guarantee a resolution in the extremely unlikely event that a problem arises with compressed "
    "Backups.\r\r"
    "To continue and make a compressed Backup, click Yes.  To Backup without compression, click No and then set "
    "the Compression Level Option to None before commencing the Backup.\r\r"
    "Do you want to continue?");

constexpr std::int32_t kFloppyVolumeSize = 1400000;

// The line the final message gains when the walk left something out.
QString LeftOutLine(const std::vector<TLeftOut>& leftOut)
{
    const std::string summary = LeftOutSummary(leftOut);
    if (summary.empty())
        return {};
    return ToQString("L" + summary.substr(1) + ".");
}

// The volume size choices; the last item takes a size typed in megabytes.
struct TVolumeChoice {
    const char* text;
    std::int64_t bytes;
};
constexpr TVolumeChoice kVolumeChoices[] = {
    {"None", 0},
    {"CD (700 MB)", 700LL * 1024 * 1024},
    {"DVD (4.7 GB)", 4700000000LL},
    {"FAT32 stick (4 GiB - 1)", 4LL * 1024 * 1024 * 1024 - 1},
    {"Custom (MB)", -1},
};
constexpr std::int64_t kMegabyte = 1000000;

const QString kHideCompressionWarning = QStringLiteral("Warnings/HideCompressionWarning");

// An entry of the list: shows its text, keeps its exact bytes, and sorts
// without regard to case when the list is sorted.
class TEntryItem : public QListWidgetItem {
public:
    explicit TEntryItem(const std::string& entry) : QListWidgetItem(ToQString(entry))
    {
        setData(Qt::UserRole, QByteArray::fromStdString(entry));
    }
    bool operator<(const QListWidgetItem& other) const override
    {
        return text().compare(other.text(), Qt::CaseInsensitive) < 0;
    }
};

}  // namespace

// "Drive A" of the floppy rule: on this system, a path whose file system lives
// on a floppy drive (the kernel's /dev/fd0, /dev/fd1, ...).
bool IsOnFloppyDisk(const std::string& path)
{
    const QStorageInfo volume(QFileInfo(ToQString(path)).absolutePath());
    static const QRegularExpression floppyDevice(QStringLiteral("^/dev/fd[0-9]"));
    return volume.isValid() && floppyDevice.match(QString::fromLocal8Bit(volume.device())).hasMatch();
}

std::vector<std::string> TBackupDialog::Entries() const
{
    std::vector<std::string> entries;
    entries.reserve(static_cast<std::size_t>(ui->FileListBox->count()));
    for (int i = 0; i < ui->FileListBox->count(); ++i)
        entries.push_back(ui->FileListBox->item(i)->data(Qt::UserRole).toByteArray().toStdString());
    return entries;
}

void TBackupDialog::AppendEntry(const std::string& entry)
{
    // With the sort option on, the list puts the entry in its sorted place.
    ui->FileListBox->addItem(new TEntryItem(entry));
}

int TBackupDialog::SelectedEntry() const
{
    const QList<QListWidgetItem*> selected = ui->FileListBox->selectedItems();
    return selected.isEmpty() ? -1 : ui->FileListBox->row(selected.constFirst());
}

void TBackupDialog::SelectEntry(int row)
{
    ui->FileListBox->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
}

void TBackupDialog::AddFilesBitBtnClick()
{
    TFileDialogRequest request;
    request.directory = StartFolder();
    request.filter = kAddFilesFilter;
    request.multiSelect = true;
    FOpenDialogFileName.clear();
    const QStringList chosen = FHost->GetOpenFileNames(this, request);
    if (!chosen.isEmpty()) {
        FOpenDialogFileName = ToStdString(chosen.constFirst());
        RememberFolder(chosen.constFirst());
        // Paths keep their case (names differing in case are different files
        // here), so duplicates are equal paths.
        std::vector<std::string> entries = Entries();
        ui->FileListBox->setUpdatesEnabled(false);
        for (const QString& file : chosen) {
            const std::string path = ToStdString(file);
            if (std::find(entries.begin(), entries.end(), path) == entries.end()) {
                AppendEntry(path);
                entries.push_back(path);
            }
        }
        ui->FileListBox->setUpdatesEnabled(true);
        Modified = true;
    }
    UpdateControls();
}

void TBackupDialog::AddWildCardsBitBtnClick()
{
    QString entry = ToQString(FProgramFolder) + QStringLiteral("*.*");
    if (FHost->InputQuery(this, QStringLiteral("Add files with wildcards"), QStringLiteral("Enter path + file mask"),
                          entry)) {
        AppendEntry(ToStdString(entry));
        Modified = true;
    }
    UpdateControls();
}

void TBackupDialog::DeleteBitBtnClick()
{
    const int row = SelectedEntry();
    if (row < 0)
        return;
    delete ui->FileListBox->takeItem(row);
    // No neighbour takes the selection: Delete and the moves wait for a new one.
    ui->FileListBox->selectionModel()->clear();
    Modified = true;
    UpdateControls();
}

void TBackupDialog::UpButtonClick()
{
    const int row = SelectedEntry();
    if (row <= 0)
        return;
    QListWidgetItem* item = ui->FileListBox->takeItem(row);
    ui->FileListBox->insertItem(row - 1, item);
    SelectEntry(row - 1);
    Modified = true;
    UpdateControls();
}

void TBackupDialog::DownButtonClick()
{
    const int row = SelectedEntry();
    const int count = ui->FileListBox->count();
    if (row < 0) {
        if (count == 0)
            return;
        SelectEntry(0);
        Modified = true;
        UpdateControls();
        return;
    }
    if (row >= count - 1)
        return;
    QListWidgetItem* item = ui->FileListBox->takeItem(row);
    ui->FileListBox->insertItem(row + 1, item);
    SelectEntry(row + 1);
    Modified = true;
    UpdateControls();
}

void TBackupDialog::SortListCheckBoxClick()
{
    const bool sorted = ui->SortListCheckBox->isChecked();
    ui->FileListBox->setSortingEnabled(sorted);
    if (sorted)
        ui->FileListBox->sortItems(Qt::AscendingOrder);
    Modified = true;  // the order is what a save writes
    UpdateControls();
}

void TBackupDialog::FileListBoxClick()
{
    UpdateControls();
}

std::string TBackupDialog::ProposedArchiveName() const
{
    // The set's name (or its title, for a set not saved yet) and today's
    // date, so that backups of one set sort by date beside each other.
    std::string name = ExtractFileName(SetFileName);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.resize(dot);
    if (SetFileName.empty())
        name = Trim(ToStdString(ui->BackupTitleEdit->text()));
    for (char& c : name)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20)
            c = '_';
    if (name.empty())
        name = "Backup";
    return name + " " + ToStdString(QDate::currentDate().toString(Qt::ISODate)) + ".bck";
}

void TBackupDialog::ExcludeBitBtnClick()
{
    QStringList lines;
    for (const std::string& pattern : FSetOptions.Excludes)
        lines << ToQString(pattern);
    if (!FHost->EditLines(this, QStringLiteral("Exclude"),
                          QStringLiteral("Names the backup leaves out, one pattern a line (\"*\" and \"?\"; "
                                         "with a \"/\" the whole path):"),
                          lines))
        return;
    std::vector<std::string> patterns;
    for (const QString& line : lines)
        patterns.push_back(ToStdString(line));
    if (patterns != FSetOptions.Excludes) {
        FSetOptions.Excludes = std::move(patterns);
        Modified = true;
    }
    UpdateControls();
}

void TBackupDialog::ShowVolumeSize(std::uint64_t size)
{
    QComboBox* box = ui->VolumeSizeComboBox;
    if (box->count() == 0)
        for (const TVolumeChoice& choice : kVolumeChoices)
            box->addItem(QString::fromUtf8(choice.text));
    int item = box->count() - 1;
    for (int i = 0; i + 1 < box->count(); ++i)
        if (static_cast<std::uint64_t>(kVolumeChoices[i].bytes) == size)
            item = i;
    box->setCurrentIndex(item);
    ui->VolumeSizeEdit->setText(item == box->count() - 1 ? QString::number(static_cast<double>(size) / kMegabyte, 'g', 12)
                                                         : QString());
}

std::int64_t TBackupDialog::ChosenVolumeSize() const
{
    const int item = ui->VolumeSizeComboBox->currentIndex();
    if (item >= 0 && item + 1 < ui->VolumeSizeComboBox->count())
        return kVolumeChoices[item].bytes;
    bool ok = false;
    const double mb = ui->VolumeSizeEdit->text().trimmed().toDouble(&ok);
    if (!ok || mb <= 0 || mb > 1e12)
        return -1;
    return static_cast<std::int64_t>(mb * kMegabyte + 0.5);
}

void TBackupDialog::VolumeSizeChange()
{
    const std::int64_t size = ChosenVolumeSize();
    if (size >= 0 && static_cast<std::uint64_t>(size) != FSetOptions.VolumeSize) {
        FSetOptions.VolumeSize = static_cast<std::uint64_t>(size);
        Modified = true;
    }
    UpdateControls();
}

bool TBackupDialog::CompressionWarningAccepted()
{
    if (Settings()->value(kHideCompressionWarning, false).toBool())
        return true;
    bool hide = false;
    const bool yes = FHost->MessageDlgWithCheck(this, kCompressionWarning, TMsgDlgType::mtConfirmation, mbYes | mbNo,
                                                QStringLiteral("Do not show this again"), hide) == TModalResult::mrYes;
    // Only a Yes can be remembered: a No stops this backup, and one that is
    // never asked again could not be said.
    if (yes && hide)
        Settings()->setValue(kHideCompressionWarning, true);
    return yes;
}

void TBackupDialog::BackupBitBtnClick()
{
    // No item chosen (a set file can bring that about) hands the first item,
    // "Fast", which is compressed; the warning is then not shown.
    const int level = ui->CompressionLevelRadioGroup->ItemIndex();
    if (level >= 0 && level <= 2 && !CompressionWarningAccepted())
        return;
    const std::int64_t volumeSize = ChosenVolumeSize();
    if (volumeSize < 0) {
        FHost->MessageDlg(this, QStringLiteral("Please enter the volume size in MB"), TMsgDlgType::mtError, mbOK);
        ui->VolumeSizeEdit->setFocus();
        return;
    }

    TFileDialogRequest request;
    request.title = QStringLiteral("Create Backup");
    request.directory = StartFolder();
    request.fileName = ToQString(ProposedArchiveName());
    request.filter = QStringLiteral("Backup archives (*.bck)|*.bck");
    request.defaultExt = QStringLiteral("bck");
    request.overwritePrompt = true;
    const QString chosen = FHost->GetSaveFileName(this, request);
    if (chosen.isEmpty())
        return;
    const std::string archive = ToStdString(chosen);
    RememberFolder(chosen);

    if (FIsOnFloppyDisk(archive)) {
        FHost->ShowMessage(this, QStringLiteral("Drive A indicates a floppy drive - please insert a new empty disk"));
        Backupfile1.MaxSize = kFloppyVolumeSize;
    } else {
        Backupfile1.SetMaxSize64(volumeSize);
    }
    Backupfile1.Excludes = FSetOptions.Excludes;

    Backupfile1.BackupTitle = ToStdString(ui->BackupTitleEdit->text());
    Backupfile1.SetBackupMode(BackupModeOfItem(ui->BackupModeRadioGroup->ItemIndex()));
    Backupfile1.CompressionLevel = CompressionLevelOfItem(level);
    Backupfile1.SaveFileID = ui->CbSaveFileID->isChecked();
    Backupfile1.SkipHidden = ui->CbSkipHidden->isChecked();
    Backupfile1.IncludeCaches = ui->CbIncludeCaches->isChecked();
    Backupfile1.StoreAttributes = FSetOptions.StoreAttributes;

    bool completed = false;
    {
        TRunScope run(*this, TRunKind::rkBackup);
        FRunArchive = archive;
        completed = Backupfile1.Backup(Entries(), archive);
    }
    if (FCloseWhenRunEnds)
        return;  // the window is closing; no one is left to read the result
    // Files skipped on the way make the run a failure: the archive lacks them.
    const TRunReport& report = Backupfile1.LastReport();
    QString result;
    if (completed && report.skipped.empty()) {
        result = QStringLiteral("Backup sucessful. Compression rate = %1 %").arg(Backupfile1.CompressionRate());
        if (NothingChanged(report))
            result += QLatin1Char('\n') + QString::fromUtf8(kNothingChanged);
        const QString leftOut = LeftOutLine(Backupfile1.LeftOut());
        if (!leftOut.isEmpty())
            result += QLatin1Char('\n') + leftOut;
    } else {
        result = QStringLiteral("Backup failed or aborted");
        if (!report.skipped.empty()) {
            result += completed ? QStringLiteral("\nThe archive was written without these files:")
                                : QStringLiteral("\nNot backed up:");
            for (const std::string& line : NotDoneLines(report.skipped))
                result += ListLine(line);
        }
    }
    // A mistyped folder or pattern: the entry is named, whether the others
    // matched or not.
    result += HeadedLines(QStringLiteral("No file matches these entries:"), report.unmatched);
    result += WarningLines(report.warnings);
    FHost->ShowMessage(this, result);

    // The archive selected on the Restore page was just written anew: show
    // what it holds now.
    const std::string selected = SelectedArchive();
    if (!selected.empty() && QFileInfo(ToQString(selected)) == QFileInfo(chosen))
        FileListBox1Click();
}

}  // namespace backup
