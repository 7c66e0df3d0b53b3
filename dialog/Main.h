// TBackupDialog: the program's one window, with the Backup and Restore pages.
//
// The form owns the archive component Backupfile1 and calls it synchronously
// from its button handlers. While a backup or restore runs, the component
// lets the dialog's handlers run after every chunk (through the host's message
// pump), so the dialog keeps the controls that could start a second operation
// disabled until the run has ended.
//
// Handlers carry the names of the controls and events they serve and are wired
// with connect() in the constructor. The code is split by concern: the frame
// (Main.cpp), the backup sets (set_operations.cpp), the Backup page
// (backup_page.cpp) and the Restore page (restore_page.cpp).
#pragma once

#include "backup.h"
#include "backup_set.h"
#include "dialog_host.h"
#include "help_cursor.h"
#include "help_engine.h"

#include <QMap>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Ui {
class TBackupDialog;
}

class QAction;
class QFileSystemModel;
class QListWidgetItem;
class QMenu;

namespace backup {

// Whether a path lies on a floppy disk, where archives are split into volumes.
bool IsOnFloppyDisk(const std::string& path);

class TBackupDialog : public QWidget {
    Q_OBJECT

public:
    // host: where message boxes and file dialogs go (Qt's own when null).
    // programFolder: the folder of the default set and of the file dialogs'
    // start (ProgramFolder() of program_folder.h when empty).
    explicit TBackupDialog(IDialogHost* host = nullptr, const std::string& programFolder = {},
                           QWidget* parent = nullptr);
    ~TBackupDialog() override;

    // A file named on the command line (open_file.cpp): a set opens as Open
    // Set would open it; an archive is selected on the Restore page, in its folder.
    void OpenBackupSet(const QString& path);
    void OpenArchiveOnRestorePage(const QString& path);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    friend class TBackupDialogTestPeer;

    enum class TRunKind { rkNone, rkBackup, rkRestore };

    // --- frame (Main.cpp) ------------------------------------------------------
    void BindHandlers();
    void ApplyDesignSizes();
    void FormCreate();
    void UpdateControls();
    void CancelBitBtnClick();
    void PageControl1Change();
    void Backupfile1Progress(TObject* Sender, const std::string& Filename, TPercentage Percent, bool& Continue);
    void Backupfile1NeedDisk(TObject* Sender, std::uint16_t DiskID, bool& Continue);
    // Runs a handler; an error it raises is reported in an error box, as the
    // application's default error handler does, and the dialog stays open.
    void Guarded(const std::function<void()>& handler);
    // Locks the controls that could start a second operation; EndRun unlocks.
    void BeginRun(TRunKind kind);
    void EndRun();
    bool Running() const;
    std::vector<QWidget*> RunLockedControls(TRunKind kind) const;

    // --- backup sets (set_operations.cpp) -------------------------------------
    void OpenSetBitBtnClick();
    void SaveSetBitBtnClick();
    void SaveSetAsBitBtnClick();
    void DefaultSetBitBtnClick();
    void ClearBitBtnClick();
    bool SaveSetToFile(const std::string& Path);
    void LoadSetFile(const std::string& path);
    void BackupTitleEditChange();
    void BackupModeRadioGroupClick();
    void CompressionLevelRadioGroupClick();
    void CbSaveFileIDClick();
    TBackupSet CurrentSet() const;
    void ShowSetName();

    // --- context help (context_help.cpp) ---------------------------------------
    enum class THelpRequest { hrHelpModePress, hrRightButtonRelease };
    void SetUpContextHelp();
    bool HandleAppMessage(QObject* receiver, QEvent* message);
    bool ContextHelpAt(QWidget* window, THelpRequest request, int X, int Y);
    void BtnContexthelpClick();
    void BtnHelpTOCClick();
    void PopupwhatsthisClick();
    // Keys addressed to the form itself; Key becomes 0 when taken.
    void FormKeyDown(int& Key, Qt::KeyboardModifiers Shift);
    // F1: the focused control's topic in the help window.
    void HelpKeyPressed();

    // --- Backup page (backup_page.cpp) -----------------------------------------
    void AddFilesBitBtnClick();
    void AddWildCardsBitBtnClick();
    void DeleteBitBtnClick();
    void UpButtonClick();
    void DownButtonClick();
    void SortListCheckBoxClick();
    void FileListBoxClick();
    void BackupBitBtnClick();
    void AppendEntry(const std::string& entry);
    std::vector<std::string> Entries() const;
    int SelectedEntry() const;
    void SelectEntry(int row);
    std::string ProposedArchiveName() const;

    // --- Restore page (restore_page.cpp) -----------------------------------------
    void SetUpBrowser();
    void DriveComboBox1Change();
    void DirectoryListBox1Change();
    void FileListBox1Click();
    void rbOrigpathClick();
    void ShowFolder(const QString& folder);
    void ListArchives(const QString& folder);

    std::unique_ptr<Ui::TBackupDialog> ui;
    std::unique_ptr<IDialogHost> FOwnedHost;
    IDialogHost* FHost;
    TEngineHost FEngineHost;
    std::string FProgramFolder;  // with its trailing "/"

public:
    TBackupFile Backupfile1;

private:
    std::string SetFileName;
    bool Modified = false;
    std::string FHelpFile;
    std::unique_ptr<IHelpEngine> FOwnedHelp;
    IHelpEngine* FHelp = nullptr;
    THelpCursor FHelpCursor;  // help mode's cursor, with SavedCursor
    QMenu* WhatsThisPopupmenu = nullptr;
    QAction* Popupwhatsthis = nullptr;
    std::unique_ptr<QObject> FAppMessageHook;
    std::string FOpenDialogFileName;  // the open dialog's file name, kept between uses

    TRunKind FRunKind = TRunKind::rkNone;
    std::vector<QWidget*> FRunLocked;
    bool FCloseWhenRunEnds = false;

    QFileSystemModel* FFolderModel = nullptr;
    QMap<QString, QString> FDriveFolders;  // the last folder shown on each drive

    // Seams for what tests cannot bring about on their own: a set file that
    // cannot be deleted, an archive on a floppy disk.
    std::function<bool(const std::string&)> FDeleteFile;
    std::function<bool(const std::string&)> FIsOnFloppyDisk;
};

}  // namespace backup
