// The Backup page: editing the set's entries and running a backup.
#include "Main.h"

#include "ui_Main.h"

#include "platform/file_system.h"
#include "text.h"

#include <QFileInfo>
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
    request.directory = ToQString(FProgramFolder);
    request.filter = kAddFilesFilter;
    request.multiSelect = true;
    FOpenDialogFileName.clear();
    const QStringList chosen = FHost->GetOpenFileNames(this, request);
    if (!chosen.isEmpty()) {
        FOpenDialogFileName = ToStdString(chosen.constFirst());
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
    const std::string name = ExtractFileName(SetFileName);
    const std::size_t dot = name.rfind('.');
    if (SetFileName.empty() || dot == std::string::npos)
        return "bck";
    return ExtractFilePath(SetFileName) + name.substr(0, dot + 1) + "bck";
}

void TBackupDialog::BackupBitBtnClick()
{
    // No item chosen (a set file can bring that about) hands the first item,
    // "Fast", which is compressed; the warning is then not shown.
    const int level = ui->CompressionLevelRadioGroup->ItemIndex();
    if (level >= 0 && level <= 2 &&
        FHost->MessageDlg(this, kCompressionWarning, TMsgDlgType::mtConfirmation, mbYes | mbNo) != TModalResult::mrYes)
        return;

    TFileDialogRequest request;
    request.title = QStringLiteral("Create Backup");
    request.directory = ToQString(FProgramFolder);
    request.fileName = ToQString(ProposedArchiveName());
    request.filter = QStringLiteral("Backup archives (*.bck)|*.bck");
    request.defaultExt = QStringLiteral("bck");
    request.overwritePrompt = true;
    const QString chosen = FHost->GetSaveFileName(this, request);
    if (chosen.isEmpty())
        return;
    const std::string archive = ToStdString(chosen);

    if (FIsOnFloppyDisk(archive)) {
        FHost->ShowMessage(this, QStringLiteral("Drive A indicates a floppy drive - please insert a new empty disk"));
        Backupfile1.MaxSize = kFloppyVolumeSize;
    } else {
        Backupfile1.MaxSize = 0;
    }

    Backupfile1.BackupTitle = ToStdString(ui->BackupTitleEdit->text());
    Backupfile1.SetBackupMode(BackupModeOfItem(ui->BackupModeRadioGroup->ItemIndex()));
    Backupfile1.CompressionLevel = CompressionLevelOfItem(level);
    Backupfile1.SaveFileID = ui->CbSaveFileID->isChecked();
    Backupfile1.StoreAttributes = FStoreAttributes;

    bool completed = false;
    {
        TRunScope run(*this, TRunKind::rkBackup);
        completed = Backupfile1.Backup(Entries(), archive);
    }
    if (FCloseWhenRunEnds)
        return;  // the window is closing; no one is left to read the result
    if (completed)
        FHost->ShowMessage(this, QStringLiteral("Backup sucessful. Compression rate = %1 %")
                                     .arg(Backupfile1.CompressionRate()));
    else
        FHost->ShowMessage(this, QStringLiteral("Backup failed or aborted"));

    // The archive selected on the Restore page was just written anew: show
    // what it holds now.
    const std::string selected = SelectedArchive();
    if (!selected.empty() && QFileInfo(ToQString(selected)) == QFileInfo(chosen))
        FileListBox1Click();
}

}  // namespace backup
