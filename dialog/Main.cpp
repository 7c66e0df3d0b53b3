// The frame of the dialog: creation, the enabled-state rules, the shared
// Close/Cancel button, the page change and the component's two events.
#include "Main.h"

#include "ui_Main.h"

#include "file_replace.h"
#include "format/archive_format.h"
#include "help/glyphs.h"
#include "platform/exceptions.h"
#include "platform/file_system.h"
#include "program_folder.h"
#include "read/archive_reader.h"
#include "run/run_error.h"
#include "schedule_dialog.h"
#include "text.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QToolButton>
#include <QStyle>
#include <QTimer>

#include <exception>

namespace backup {

namespace {

std::string DefaultProgramFolder()
{
    return ProgramFolder(ToStdString(QCoreApplication::applicationDirPath()));
}

// An error out of a handler: the component's fixed text stays the first
// line, and the file and the reason come under it.
QString ErrorBoxText(const std::exception& e)
{
    if (const auto* read = dynamic_cast<const EArchiveReadError*>(&e); read != nullptr && !read->Reason().empty())
        return ToQString(read->what()) + QLatin1Char('\n') + ToQString(read->Reason());
    const std::string text = e.what();
    if (const auto* failure = dynamic_cast<const EBackupError*>(&e); failure != nullptr && failure->Code() != TErrorCode::None) {
        const std::string fixed = ErrorCodeMessage(failure->Code());
        if (text.size() > fixed.size() + 2 && text.compare(0, fixed.size() + 2, fixed + ": ") == 0)
            return ToQString(fixed) + QLatin1Char('\n') + ToQString(text.substr(fixed.size() + 2));
    }
    return ToQString(text);
}

}  // namespace

TBackupDialog::TBackupDialog(IDialogHost* host, const std::string& programFolder, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint),
      ui(std::make_unique<Ui::TBackupDialog>()),
      FOwnedHost(host == nullptr ? std::make_unique<TQtDialogHost>() : nullptr),
      FHost(host != nullptr ? host : FOwnedHost.get()),
      FEngineHost(*FHost, this),
      FProgramFolder(IncludeTrailingPathDelimiter(programFolder.empty() ? DefaultProgramFolder() : programFolder)),
      Backupfile1(nullptr, &FEngineHost),
      FCanReplaceFile(CanReplaceFile),
      FIsOnFloppyDisk(IsOnFloppyDisk),
      FUserManager(std::make_unique<TSystemctlUserManager>()),
      FExecScheduleDialog([](TScheduleDialog& dialog) { return dialog.exec(); })
{
    ui->setupUi(this);

    // The component as the form places it.
    Backupfile1.Name = "Backupfile1";
    Backupfile1.SetBackupMode(bmIncremental);
    Backupfile1.CompressionLevel = clFastest;
    Backupfile1.RestoreMode = rmAll;
    Backupfile1.MaxSize = 0;
    Backupfile1.SetArchiveFlag = true;
    Backupfile1.RestoreFullPath = false;
    Backupfile1.SaveFileID = false;
    Backupfile1.OnProgress = [this](TObject* sender, const std::string& name, TPercentage percent, bool& go) {
        Backupfile1Progress(sender, name, percent, go);
    };
    Backupfile1.OnNeedDisk = [this](TObject* sender, std::uint16_t disk, bool& go) {
        Backupfile1NeedDisk(sender, disk, go);
    };
    Backupfile1.OnError = [this](TObject* sender, int error, const std::string& text) {
        Backupfile1Error(sender, error, text);
    };
    Backupfile1.OnNeedVolume = [this](TObject* sender, std::uint16_t disk, std::string& file, bool& go) {
        Backupfile1NeedVolume(sender, disk, file, go);
    };
    Backupfile1.OnEntryFailed = [this](TObject* sender, const TEntryFailure& failure) {
        return Backupfile1EntryFailed(sender, failure);
    };
    // Each failure was asked about as it came; the end of the run lists them.
    Backupfile1.OnEntryError = [](TObject*, const std::string&) {};

    // Glyphs of the glyph buttons.
    const int glyph = fontMetrics().height();
    ui->BtnContexthelp->setIcon(ContextHelpGlyph(glyph));
    ui->BtnContexthelp->setIconSize(QSize(glyph, glyph));
    ui->BtnHelpTOC->setIcon(HelpContentsGlyph(glyph));
    ui->BtnHelpTOC->setIconSize(QSize(glyph, glyph));
    ui->RestorePathButton->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    ui->OpenSetBitBtn->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
    ui->SaveSetBitBtn->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    ui->CancelBitBtn->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    ui->CancelRestoreBitBtn->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));

    // The archive details are shown, not edited: in the page's colour.
    for (QWidget* w : std::initializer_list<QWidget*>{ui->ArchiveTitleEdit, ui->ArchiveContentEdit, ui->MeFiles}) {
        QPalette p = w->palette();
        p.setColor(QPalette::Base, p.color(QPalette::Window));
        w->setPalette(p);
    }

    // The status label keeps its place while the progress bar is hidden.
    QSizePolicy barPolicy = ui->ProgressBar1->sizePolicy();
    barPolicy.setRetainSizeWhenHidden(true);
    ui->ProgressBar1->setSizePolicy(barPolicy);
    ui->ProgressBar1->hide();

    ui->PageControl1->setCurrentWidget(ui->BackupTabSheet);
    ShowVolumeSize(0);
    SetUpBrowser();
    ApplyDesignSizes();
    BindHandlers();
    FormCreate();
}

TBackupDialog::~TBackupDialog() = default;

void TBackupDialog::ApplyDesignSizes()
{
    // The form was laid out in units of a 16-pixel line; scale them by the
    // line height of the font in use, and let the layouts do the rest.
    const double unit = fontMetrics().height() / 16.0;
    const auto du = [unit](int n) { return static_cast<int>(n * unit + 0.5); };

    ui->FileListBox->setMinimumSize(du(440), du(230));
    ui->DirectoryListBox1->setMinimumSize(du(288), du(200));
    ui->FileListBox1->setMinimumSize(du(288), du(120));
    ui->MeFiles->setMinimumSize(du(328), du(108));
    ui->ProgressBar1->setFixedSize(du(173), du(16));
    ui->Panel1->setFixedHeight(du(25));
    // A long file name is cut rather than letting the status panel grow.
    ui->Label1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    // The last-run line keeps two lines and the width the page gives it.
    ui->LastRunLabel->setMinimumHeight(2 * fontMetrics().lineSpacing());
    ui->LastRunLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    for (QWidget* b : std::initializer_list<QWidget*>{ui->BtnContexthelp, ui->BtnHelpTOC})
        b->setFixedSize(du(30), du(28));
    for (QWidget* b : std::initializer_list<QWidget*>{ui->RestoreBitBtn, ui->CancelRestoreBitBtn})
        b->setMinimumSize(du(149), du(31));
    ui->RestorePathButton->setFixedSize(du(31), du(31));
    ui->UpButton->setFixedSize(du(28), du(28));
    ui->DownButton->setFixedSize(du(28), du(28));
    ui->BackupBitBtn->setMinimumHeight(du(31));
    ui->CancelBitBtn->setMinimumHeight(du(31));

    // The design's sizes are the starting size; the window may shrink to
    // what a 1280x720 screen at 125% leaves (about 1024x540 after the frame
    // and a panel) and grow, the lists and the details taking the room.
    layout()->activate();
    const QSize start = sizeHint();
    ui->FileListBox->setMinimumSize(du(200), du(90));
    ui->DirectoryListBox1->setMinimumSize(du(160), du(60));
    ui->FileListBox1->setMinimumSize(du(160), du(48));
    ui->MeFiles->setMinimumSize(du(200), du(48));
    for (QWidget* b : std::initializer_list<QWidget*>{ui->RestoreBitBtn, ui->CancelRestoreBitBtn, ui->VerifyBitBtn})
        b->setMinimumSize(du(100), du(31));
    // The button column is the tallest: closer buttons let the window shrink.
    ui->ButtonColumn->setSpacing(du(2));
    layout()->activate();
    setMinimumSize(minimumSizeHint());
    // Never larger than the screen leaves, less room for a frame and a panel.
    QSize size = start;
    if (const QScreen* where = screen())
        size = size.boundedTo(where->availableGeometry().size() - QSize(du(16), du(64)));
    resize(size.expandedTo(minimumSize()));
}

void TBackupDialog::BindHandlers()
{
    const auto bind = [this](QAbstractButton* button, void (TBackupDialog::*handler)()) {
        connect(button, &QAbstractButton::clicked, this, [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
    };
    bind(ui->CancelBitBtn, &TBackupDialog::CancelBitBtnClick);
    bind(ui->CancelRestoreBitBtn, &TBackupDialog::CancelBitBtnClick);

    bind(ui->OpenSetBitBtn, &TBackupDialog::OpenSetBitBtnClick);
    bind(ui->SaveSetBitBtn, &TBackupDialog::SaveSetBitBtnClick);
    bind(ui->SaveSetAsBitBtn, &TBackupDialog::SaveSetAsBitBtnClick);
    bind(ui->DefaultSetBitBtn, &TBackupDialog::DefaultSetBitBtnClick);
    bind(ui->ClearBitBtn, &TBackupDialog::ClearBitBtnClick);

    bind(ui->AddFilesBitBtn, &TBackupDialog::AddFilesBitBtnClick);
    bind(ui->AddWildCardsBitBtn, &TBackupDialog::AddWildCardsBitBtnClick);
    bind(ui->DeleteBitBtn, &TBackupDialog::DeleteBitBtnClick);
    bind(ui->UpButton, &TBackupDialog::UpButtonClick);
    bind(ui->DownButton, &TBackupDialog::DownButtonClick);
    bind(ui->SortListCheckBox, &TBackupDialog::SortListCheckBoxClick);
    bind(ui->BackupBitBtn, &TBackupDialog::BackupBitBtnClick);
    bind(ui->ExcludeBitBtn, &TBackupDialog::ExcludeBitBtnClick);
    bind(ui->VerifyBitBtn, &TBackupDialog::VerifyBitBtnClick);
    connect(ui->VolumeSizeComboBox, &QComboBox::activated, this, [this] { Guarded([this] { VolumeSizeChange(); }); });
    connect(ui->VolumeSizeEdit, &QLineEdit::textEdited, this, [this] { Guarded([this] { VolumeSizeChange(); }); });
    connect(ui->MeFiles, &QListWidget::itemSelectionChanged, this,
            [this] { Guarded([this] { MeFilesSelectionChange(); }); });
    // Move Up and Move Down from the keyboard, wherever the focus is on the page.
    for (const auto& [key, button] : {std::pair{Qt::Key_Up, ui->UpButton}, std::pair{Qt::Key_Down, ui->DownButton}}) {
        auto* shortcut = new QShortcut(QKeySequence(Qt::ALT | key), ui->BackupTabSheet);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        QToolButton* target = button;
        connect(shortcut, &QShortcut::activated, this, [target] {
            if (target->isEnabled())
                target->click();
        });
    }
    ui->UpButton->setToolTip(QStringLiteral("Move Up (Alt+Up)"));
    ui->DownButton->setToolTip(QStringLiteral("Move Down (Alt+Down)"));
    ui->UpButton->setFocusPolicy(Qt::StrongFocus);
    ui->DownButton->setFocusPolicy(Qt::StrongFocus);
    bind(ui->ScheduleBitBtn, &TBackupDialog::ScheduleBitBtnClick);

    bind(ui->rbOrigpath, &TBackupDialog::rbOrigpathClick);
    bind(ui->rbOtherPath, &TBackupDialog::rbOrigpathClick);
    bind(ui->RestorePathButton, &TBackupDialog::RestorePathButtonClick);
    bind(ui->RestoreBitBtn, &TBackupDialog::RestoreBitBtnClick);

    connect(ui->CbSaveFileID, &QCheckBox::toggled, this, [this] { Guarded([this] { CbSaveFileIDClick(); }); });
    connect(ui->CbSkipHidden, &QCheckBox::toggled, this, [this] { Guarded([this] { CbSaveFileIDClick(); }); });
    connect(ui->CbIncludeCaches, &QCheckBox::toggled, this, [this] { Guarded([this] { CbSaveFileIDClick(); }); });
    connect(ui->BackupTitleEdit, &QLineEdit::textChanged, this, [this] { Guarded([this] { BackupTitleEditChange(); }); });
    connect(ui->BackupModeRadioGroup, &TRadioGroup::Click, this,
            [this] { Guarded([this] { BackupModeRadioGroupClick(); }); });
    connect(ui->CompressionLevelRadioGroup, &TRadioGroup::Click, this,
            [this] { Guarded([this] { CompressionLevelRadioGroupClick(); }); });
    connect(ui->FileListBox, &QListWidget::itemSelectionChanged, this, [this] { Guarded([this] { FileListBoxClick(); }); });
    connect(ui->PageControl1, &QTabWidget::currentChanged, this, [this] { Guarded([this] { PageControl1Change(); }); });

    connect(ui->DriveComboBox1, &QComboBox::currentIndexChanged, this,
            [this] { Guarded([this] { DriveComboBox1Change(); }); });
    connect(ui->DirectoryListBox1->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { Guarded([this] { DirectoryListBox1Change(); }); });
    connect(ui->FileListBox1, &QListWidget::itemSelectionChanged, this,
            [this] { Guarded([this] { FileListBox1Click(); }); });
}

void TBackupDialog::keyPressEvent(QKeyEvent* event)
{
    // Esc presses the Close button of the page in view. It comes here only
    // when the control with the focus did not use it: Esc that closes a
    // drop-down list closes only the list.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // With no control focused the key is the form's own: its handler goes first.
        if (focusWidget() == nullptr) {
            int key = Qt::Key_Escape;
            FormKeyDown(key, Qt::NoModifier);
            if (key == 0)
                return;
        }
        QPushButton* close = ui->PageControl1->currentWidget() == ui->RestoreTabSheet ? ui->CancelRestoreBitBtn
                                                                                        : ui->CancelBitBtn;
        if (close->isEnabled())
            close->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TBackupDialog::FormCreate()
{
    SetFileName.clear();
    Modified = false;
    ShowFolder(ToQString(FProgramFolder));
    ui->EdPath->setText(ToQString(FProgramFolder));
    FHelpFile = ChangeFileExt(ToStdString(QCoreApplication::applicationFilePath()), ".hlp");
    SetUpContextHelp();
    UpdateControls();
}

void TBackupDialog::Guarded(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const EAbort&) {
        // Already reported.
    } catch (const std::exception& e) {
        FHost->MessageDlg(this, ErrorBoxText(e), TMsgDlgType::mtError, mbOK);
    }
}

bool TBackupDialog::Running() const
{
    return Backupfile1.Busy() || FRunKind != TRunKind::rkNone;
}

void TBackupDialog::UpdateControls()
{
    // What a run disabled stays disabled until the run's own clean-up.
    const bool running = Running();
    const auto set = [&](QWidget* w, bool enabled) {
        const bool locked = running && std::find(FRunLocked.begin(), FRunLocked.end(), w) != FRunLocked.end();
        w->setEnabled(enabled && !locked);
    };
    const bool entrySelected = SelectedEntry() >= 0;
    const bool hasEntries = ui->FileListBox->count() > 0;
    const bool otherPath = ui->rbOtherPath->isChecked();

    set(ui->AddFilesBitBtn, true);
    set(ui->AddWildCardsBitBtn, true);
    set(ui->DefaultSetBitBtn, true);
    set(ui->OpenSetBitBtn, true);
    set(ui->DeleteBitBtn, entrySelected);
    set(ui->UpButton, entrySelected && !ui->SortListCheckBox->isChecked());
    set(ui->DownButton, ui->UpButton->isEnabled());
    set(ui->ClearBitBtn, hasEntries);
    set(ui->SaveSetBitBtn, hasEntries && (!SetFileName.empty() || Modified));
    set(ui->SaveSetAsBitBtn, ui->SaveSetBitBtn->isEnabled());
    set(ui->BackupBitBtn, ui->SaveSetBitBtn->isEnabled());
    set(ui->ScheduleBitBtn, !SetFileName.empty() && FileExists(SetFileName));
    set(ui->RestoreBitBtn, !ui->FileListBox1->selectedItems().isEmpty());
    set(ui->VerifyBitBtn, ui->RestoreBitBtn->isEnabled());
    set(ui->ExcludeBitBtn, true);
    set(ui->VolumeSizeEdit, ui->VolumeSizeComboBox->currentIndex() == ui->VolumeSizeComboBox->count() - 1);
    set(ui->EdPath, otherPath);
    set(ui->RestorePathButton, ui->EdPath->isEnabled());
    set(ui->CbFullPath, otherPath);
    ShowLastRun();
}

std::vector<QWidget*> TBackupDialog::RunLockedControls(TRunKind kind) const
{
    // Besides its own controls, each run locks whatever would start the other
    // operation or read an archive with the busy component.
    switch (kind) {
    case TRunKind::rkBackup:
        return {ui->AddFilesBitBtn, ui->AddWildCardsBitBtn, ui->DefaultSetBitBtn, ui->DeleteBitBtn,
                ui->ClearBitBtn,    ui->OpenSetBitBtn,      ui->SaveSetBitBtn,    ui->SaveSetAsBitBtn,
                ui->BackupBitBtn,   ui->RestoreBitBtn,      ui->FileListBox1,     ui->ScheduleBitBtn,
                ui->ExcludeBitBtn,  ui->VerifyBitBtn};
    case TRunKind::rkRestore:
        return {ui->RestoreBitBtn, ui->RestorePathButton, ui->BackupBitBtn, ui->FileListBox1, ui->VerifyBitBtn};
    case TRunKind::rkNone: break;
    }
    return {};
}

void TBackupDialog::BeginRun(TRunKind kind)
{
    FRunKind = kind;
    FRunLocked = RunLockedControls(kind);
    for (QWidget* w : FRunLocked)
        w->setEnabled(false);
}

void TBackupDialog::EndRun()
{
    FRunKind = TRunKind::rkNone;
    FRunLocked.clear();
    ui->FileListBox1->setEnabled(true);  // not one of UpdateControls' controls
    UpdateControls();
}

TBackupDialog::TRunScope::TRunScope(TBackupDialog& dialog, TRunKind kind)
    : d_(dialog),
      cancel_(kind == TRunKind::rkRestore ? dialog.ui->CancelRestoreBitBtn : dialog.ui->CancelBitBtn),
      cursor_(kAppStarting),
      focus_(dialog.focusWidget())
{
    if (focus_ != nullptr)
        cancel_->setFocus(Qt::OtherFocusReason);
    d_.BeginRun(kind);
    d_.FSkipAll = false;
    d_.FRunArchive.clear();
    cancel_->setText(QStringLiteral("&Cancel"));
    d_.ui->ProgressBar1->setValue(0);
    d_.ui->ProgressBar1->show();
}

TBackupDialog::TRunScope::~TRunScope()
{
    d_.ui->Label1->clear();
    d_.ui->ProgressBar1->hide();
    cancel_->setText(QStringLiteral("&Close"));
    d_.EndRun();
    d_.RefreshArchives();
    if (focus_ != nullptr && focus_->isEnabled() && focus_->isVisible() && d_.focusWidget() == cancel_)
        focus_->setFocus(Qt::OtherFocusReason);
    if (d_.FCloseWhenRunEnds)
        QTimer::singleShot(0, &d_, &QWidget::close);
}

TBackupDialog::TCatalogueScope::TCatalogueScope(TBackupDialog& dialog) : d_(dialog)
{
    d_.FReadingCatalogue = true;
    d_.FEngineHost.pumpMode = TPumpMode::pmNoUserInput;
}

TBackupDialog::TCatalogueScope::~TCatalogueScope()
{
    d_.FEngineHost.pumpMode = TPumpMode::pmAll;
    d_.FReadingCatalogue = false;
    if (d_.FCloseWhenRunEnds)
        QTimer::singleShot(0, &d_, &QWidget::close);
}

bool TBackupDialog::AskToAbort()
{
    // The same words during a restore.
    return FHost->MessageDlg(this, QStringLiteral("Do you want to abort the Backup?"), TMsgDlgType::mtConfirmation,
                             mbYes | mbNo) == TModalResult::mrYes;
}

void TBackupDialog::CancelBitBtnClick()
{
    if (!Running()) {
        close();  // closeEvent asks the save question
        return;
    }
    if (AskToAbort())
        Backupfile1.Abort();
}

bool TBackupDialog::SaveBeforeClosing()
{
    if (!Modified || FHost->MessageDlg(this, QStringLiteral("Do you want to save changes?"),
                                       TMsgDlgType::mtConfirmation, mbYes | mbNo) != TModalResult::mrYes)
        return true;
    SaveSetBitBtnClick();  // an error it raises keeps the dialog open too
    // Declined, failed or its file dialog cancelled: closing would lose the
    // changes the user just chose to keep.
    return !Modified;
}

void TBackupDialog::closeEvent(QCloseEvent* event)
{
    // The Close buttons, Esc, the window frame's close button and Alt+F4 all
    // come here, and ask the same questions.
    event->ignore();
    Guarded([this, event] {
        if (Running() || FReadingCatalogue) {
            // The component must outlive its run: on Yes it is aborted and the
            // window closes once the run has ended; on No nothing changes.
            // A catalogue read is short and is simply let finish.
            if (!FCloseWhenRunEnds && (FReadingCatalogue || AskToAbort())) {
                FCloseWhenRunEnds = true;
                if (!FReadingCatalogue)
                    Backupfile1.Abort();
            }
            return;
        }
        FCloseWhenRunEnds = false;
        if (SaveBeforeClosing())
            event->accept();
    });
}

void TBackupDialog::PageControl1Change()
{
    if (Modified && ui->PageControl1->currentWidget() == ui->RestoreTabSheet &&
        FHost->MessageDlg(this, QStringLiteral("Do you want to save changes to the Backup Set?"),
                          TMsgDlgType::mtConfirmation, mbYes | mbNo) == TModalResult::mrYes)
        SaveSetBitBtnClick();
}

void TBackupDialog::Backupfile1Progress(TObject* /*Sender*/, const std::string& Filename, TPercentage Percent,
                                        bool& /*Continue*/)
{
    if (!ui->ProgressBar1->isHidden())
        ui->ProgressBar1->setValue(Percent);
    if (Percent < 100)
        ui->Label1->setText(ToQString(ExtractFileName(Filename)));
    else
        ui->Label1->setText(QStringLiteral("Writing to Disk ...... "));
}

void TBackupDialog::Backupfile1Error(TObject* /*Sender*/, int /*Error*/, const std::string& ErrString)
{
    const std::string& detail = Backupfile1.ErrorDetail();
    QString text = ToQString(ErrString);
    if (!detail.empty() && detail != ErrString)
        text += QLatin1Char('\n') + ToQString(detail);
    FHost->MessageDlg(this, text, TMsgDlgType::mtError, mbOK);
}

TFailureAction TBackupDialog::Backupfile1EntryFailed(TObject* /*Sender*/, const TEntryFailure& Failure)
{
    if (FSkipAll)
        return TFailureAction::Skip;
    // The status line names the file asked about, not the last one that progressed.
    ui->Label1->setText(ToQString(ExtractFileName(Failure.name)));
    // Damaged data read as the run's compression error would; the rest as a file that failed.
    const TErrorCode code =
        Failure.kind == TFailureKind::Damaged ? TErrorCode::CompressionError : TErrorCode::CannotReadFile;
    const QString question = ToQString(TBackupFile::ErrorMessage(ErrorNumber(code))) +
                             QLatin1Char('\n') + ToQString(Failure.message.empty() ? Failure.name : Failure.message) +
                             QStringLiteral("\nSkip this file and go on, skip every file that fails, or stop?");
    const int choice = FHost->Choose(this, question, TMsgDlgType::mtError,
                                     {QStringLiteral("&Skip"), QStringLiteral("Skip &All"), QStringLiteral("S&top")});
    if (choice == 1)
        FSkipAll = true;
    return choice == 0 || choice == 1 ? TFailureAction::Skip : TFailureAction::Stop;
}

std::unique_ptr<QSettings> TBackupDialog::Settings() const
{
    if (!FSettingsFile.isEmpty())
        return std::make_unique<QSettings>(FSettingsFile, QSettings::IniFormat);
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("backup"),
                                       QStringLiteral("backup"));
}

QString TBackupDialog::StartFolder() const
{
    const QString last = Settings()->value(QStringLiteral("Folders/Last")).toString();
    return !last.isEmpty() && QFileInfo(last).isDir() ? last : QDir::homePath();
}

void TBackupDialog::RememberFolder(const QString& chosen)
{
    if (!chosen.isEmpty())
        Settings()->setValue(QStringLiteral("Folders/Last"), QFileInfo(chosen).absolutePath());
}

void TBackupDialog::Backupfile1NeedDisk(TObject* /*Sender*/, std::uint16_t DiskID, bool& Continue)
{
    QString prompt = QStringLiteral("Please insert disk %1 and click OK to continue").arg(DiskID);
    // Which file, and where it is looked for: a disk prompt alone does not
    // say that the volume was copied somewhere else.
    if (!FRunArchive.empty()) {
        const std::string wanted = VolumeName(FRunArchive, DiskID);
        prompt += QStringLiteral("\nThe file wanted: %1\nIn the folder: %2")
                      .arg(ToQString(ExtractFileName(wanted)), ToQString(ExtractFileDir(wanted)));
    }
    Continue = FHost->MessageDlg(this, prompt, TMsgDlgType::mtInformation, mbOK | mbCancel) == TModalResult::mrOk;
}

void TBackupDialog::Backupfile1NeedVolume(TObject* /*Sender*/, std::uint16_t DiskID, std::string& FileName,
                                          bool& Continue)
{
    if (!FileExists(FileName) && !FVolumeFolder.empty() && FVolumeFolderArchive == SelectedArchive()) {
        const std::string there = IncludeTrailingPathDelimiter(FVolumeFolder) + ExtractFileName(FileName);
        if (FileExists(there))
            FileName = there;
    }
    const QString folder = ToQString(ExtractFileDir(FileName));
    QString prompt = QStringLiteral("Please insert disk %1 and click OK to continue").arg(DiskID) +
                     QStringLiteral("\nThe file wanted: %1\nIn the folder: %2")
                         .arg(ToQString(ExtractFileName(FileName)), folder);
    if (!FileExists(FileName))
        prompt += QStringLiteral("\nIt is not there: insert the disk that holds it, or click Browse... to show the "
                                 "folder where it is.");
    const int choice = FHost->Choose(this, prompt, TMsgDlgType::mtInformation,
                                     {QStringLiteral("OK"), QStringLiteral("&Browse..."), QStringLiteral("Cancel")});
    if (choice == 1) {
        QString chosen = QFileInfo(folder).isDir() ? folder : StartFolder();
        // Cancelled: the file is looked for where it was, and asked for again.
        if (FHost->SelectDirectory(this, chosen) && !chosen.isEmpty()) {
            FVolumeFolder = ToStdString(chosen);
            FVolumeFolderArchive = SelectedArchive();
            FileName = IncludeTrailingPathDelimiter(FVolumeFolder) + ExtractFileName(FileName);
        }
    }
    Continue = choice == 0 || choice == 1;
}

}  // namespace backup
