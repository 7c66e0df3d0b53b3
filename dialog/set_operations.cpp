// Backup sets: the five set buttons, the writer SaveSetToFile, the questions
// that offer to save unsaved changes, and the set name display.
#include "Main.h"

#include "ui_Main.h"

#include "override_cursor.h"
#include "platform/file_system.h"
#include "text.h"

namespace backup {

namespace {

const QString kSetFilter = QStringLiteral("Backup File Sets (*.bfs)|*.bfs");

// The patterns of the default set, each after the program's folder. "*.lst"
// stands twice; the set has always had six entries.
const char* const kDefaultSetPatterns[] = {"*.dbf", "*.fpt", "*.lst", "*.dta", "*.ini", "*.lst"};

}  // namespace

TBackupSet TBackupDialog::CurrentSet() const
{
    TBackupSet set = FSetOptions;  // the options without a control of their own
    set.Title = ToStdString(ui->BackupTitleEdit->text());
    set.SaveFileDetails = ui->CbSaveFileID->isChecked();
    set.SkipHidden = ui->CbSkipHidden->isChecked();
    set.IncludeCaches = ui->CbIncludeCaches->isChecked();
    set.BackupModeIndex = ui->BackupModeRadioGroup->ItemIndex();
    set.CompressionLevelIndex = ui->CompressionLevelRadioGroup->ItemIndex();
    set.Entries = Entries();
    return set;
}

void TBackupDialog::ShowSetName()
{
    ui->BackupSetEdit->setText(SetFileName.empty() ? QString::fromLatin1(kUntitledSetTitle)
                                                   : ToQString(ExtractFileName(SetFileName)));
}

bool TBackupDialog::SaveSetToFile(const std::string& Path)
{
    const TBackupSet set = CurrentSet();
    // A value that cannot be written (a line break in the title or an entry)
    // is refused before the file is touched.
    CheckBackupSet(set, Path);
    // The new file replaces the old one in one rename, so the saved set is
    // never lost on the way. Where the folder allows no rename (the case in
    // which the old file could not be deleted either), the file can only be
    // written where it stands, key by key: the user decides.
    bool inPlace = false;
    if (FileExists(Path) && !FCanReplaceFile(Path)) {
        if (FHost->MessageDlg(this, QStringLiteral("Unable to delete existing file - continue anyway?"),
                              TMsgDlgType::mtConfirmation, mbYes | mbNo) != TModalResult::mrYes)
            return false;
        inPlace = true;
    }
    {
        TOverrideCursor hourglass(kHourglass);
        if (inPlace)
            UpdateBackupSet(set, Path);
        else
            SaveBackupSet(set, Path);
    }
    Modified = false;
    UpdateControls();
    return true;
}

void TBackupDialog::SaveSetBitBtnClick()
{
    if (SetFileName.empty()) {
        SaveSetAsBitBtnClick();
        return;
    }
    if (!SaveSetToFile(SetFileName))
        FHost->MessageDlg(this, QStringLiteral("Unable to save the current File Set."), TMsgDlgType::mtError, mbOK);
}

void TBackupDialog::SaveSetAsBitBtnClick()
{
    TFileDialogRequest request;
    request.title = QStringLiteral("Save As");
    request.filter = kSetFilter;
    request.defaultExt = QStringLiteral("bfs");
    // Start where the current set lives (a new one: the last folder used, or
    // home), propose its name, and ask before replacing a file: saving
    // replaces the chosen file whole.
    request.directory = SetFileName.empty() ? StartFolder() : ToQString(ExtractFilePath(SetFileName));
    request.fileName = ToQString(ExtractFileName(SetFileName));
    request.overwritePrompt = true;
    const QString chosen = FHost->GetSaveFileName(this, request);
    if (chosen.isEmpty())
        return;
    RememberFolder(chosen);
    const std::string path = ToStdString(chosen);
    if (!SaveSetToFile(path)) {
        FHost->MessageDlg(this, QStringLiteral("Unable to save the File Set."), TMsgDlgType::mtError, mbOK);
        return;
    }
    SetFileName = path;
    ShowSetName();
    UpdateControls();
}

void TBackupDialog::OpenSetBitBtnClick()
{
    if (Modified &&
        FHost->MessageDlg(this, QStringLiteral("Do you want to save changes to the current Backup Set?"),
                          TMsgDlgType::mtConfirmation, mbYes | mbNo) == TModalResult::mrYes)
        SaveSetBitBtnClick();

    TFileDialogRequest request;
    request.filter = kSetFilter;
    // The last folder used, or home: the program's folder is no place for sets.
    request.directory = StartFolder();
    request.fileName = ToQString(FOpenDialogFileName);
    request.multiSelect = true;
    request.mustExist = false;  // a name that does not exist opens an empty set
    const QStringList chosen = FHost->GetOpenFileNames(this, request);
    if (chosen.isEmpty())
        return;
    const std::string path = ToStdString(chosen.constFirst());
    RememberFolder(chosen.constFirst());
    FOpenDialogFileName = path;
    LoadSetFile(path);
}

void TBackupDialog::LoadSetFile(const std::string& path)
{
    TOverrideCursor hourglass(kHourglass);
    ui->FileListBox->clear();
    SetFileName = path;
    ShowSetName();
    TBackupSet set;
    LoadBackupSet(path, set);  // a file that cannot be read opens as an empty set
    FSetOptions = set;
    ShowVolumeSize(set.VolumeSize);
    ui->BackupTitleEdit->setText(ToQString(set.Title));
    ui->CbSaveFileID->setChecked(set.SaveFileDetails);
    ui->CbSkipHidden->setChecked(set.SkipHidden);
    ui->CbIncludeCaches->setChecked(set.IncludeCaches);
    ui->BackupModeRadioGroup->SetItemIndex(set.BackupModeIndex);
    ui->CompressionLevelRadioGroup->SetItemIndex(set.CompressionLevelIndex);
    ui->FileListBox->setUpdatesEnabled(false);
    for (const std::string& entry : set.Entries)
        AppendEntry(entry);
    ui->FileListBox->setUpdatesEnabled(true);
    Modified = false;
    UpdateControls();
}

void TBackupDialog::ClearBitBtnClick()
{
    if (Modified &&
        FHost->MessageDlg(this, QStringLiteral("Do you want to save changes?"), TMsgDlgType::mtConfirmation,
                          mbYes | mbNo) == TModalResult::mrYes)
        SaveSetBitBtnClick();
    ui->FileListBox->clear();
    SetFileName.clear();
    FSetOptions.StoreAttributes = true;
    ShowSetName();
    ui->BackupTitleEdit->setText(QStringLiteral("My Backup"));
    Modified = false;
    UpdateControls();
}

void TBackupDialog::DefaultSetBitBtnClick()
{
    const std::string path = FProgramFolder + kDefaultSetFileName;
    if (FileExists(path) &&
        FHost->MessageDlg(this, QStringLiteral("Default Backup Set already exists - Do you want to overwrite?"),
                          TMsgDlgType::mtConfirmation, mbYes | mbNo) != TModalResult::mrYes)
        return;
    ClearBitBtnClick();
    SetFileName = path;
    ShowSetName();
    ui->BackupTitleEdit->setText(QStringLiteral("Default Backup"));
    ui->CbSaveFileID->setChecked(true);
    ui->BackupModeRadioGroup->SetItemIndex(0);
    ui->CompressionLevelRadioGroup->SetItemIndex(0);
    ui->FileListBox->setUpdatesEnabled(false);
    for (const char* pattern : kDefaultSetPatterns)
        AppendEntry(FProgramFolder + pattern);
    ui->FileListBox->setUpdatesEnabled(true);
    UpdateControls();
    if (!SaveSetToFile(SetFileName))
        FHost->MessageDlg(this, QStringLiteral("Unable to save the current File Set."), TMsgDlgType::mtError, mbOK);
}

void TBackupDialog::BackupTitleEditChange()
{
    Modified = true;
}

void TBackupDialog::BackupModeRadioGroupClick()
{
    Modified = true;
}

void TBackupDialog::CompressionLevelRadioGroupClick()
{
    Modified = true;
}

void TBackupDialog::CbSaveFileIDClick()
{
    // The option is kept in the set file like the two option groups.
    Modified = true;
}

}  // namespace backup
