// The dialog driven as a user would: clicks on its controls, with a scripted
// host answering every box and file dialog and recording what was shown.
#include "Main.h"
#include "archive_builder.h"
#include "backup_dialog_peer.h"
#include "backup_peer.h"
#include "radio_group.h"
#include "scripted_dialog_host.h"
#include "test_util.h"
#include "tree_util.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileSystemModel>
#include <QPlainTextEdit>
#include <QTreeView>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace backup;
using TKind = TScriptedDialogHost::TKind;

namespace {

// Runs a real TBackupDialog against a scripted host and checks what the user sees as well as what
// lands on disk. Before a test, init builds a fresh temporary folder, host, dialog and peer, and
// cleanup takes them down afterwards. A test queues answers in the host, clicks controls found by
// their object names, then compares the recorded messages, control states and files. To look
// inside a running backup or restore it hooks the host's onPump callback; where no real run is
// needed it sets the component's busy flag by hand.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened gives the same empty array as an empty file. Tests that depend
    // on the difference ask QFile::exists as well.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// QVERIFY and QCOMPARE return from the function they stand in. Here that is this helper, so after
// a failed write the test is marked as failed but its next lines still run. The data is on disk
// when the function returns, because the QFile destructor closes the file.
void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

}  // namespace

// QtTest runs the private slots as tests and calls init and cleanup around each one, once per data
// row. A slot whose name ends in _data fills the rows for the slot of the same name. Helpers must
// stay in the plain private section, or they would be run as tests too.
class TBackupDialogTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir;
    // The same object as ownedHost, kept as a raw pointer for short access in the tests. It is
    // valid from init to cleanup.
    TScriptedDialogHost* host = nullptr;
    std::unique_ptr<TScriptedDialogHost> ownedHost;
    std::unique_ptr<TBackupDialog> dialog;
    std::unique_ptr<TBackupDialogTestPeer> peer;

    // Finds a control by object name and type, at any depth below the dialog. A control of another
    // class than T counts as not found, and qFatal then ends the whole test program, so callers
    // use the result without a null check. Without a template argument it returns a QWidget, which
    // is enough to ask for isEnabled or isHidden.
    template <class T = QWidget>
    T* W(const char* name)
    {
        T* w = dialog->findChild<T*>(QString::fromLatin1(name));
        if (w == nullptr)
            qFatal("no control named %s", name);
        return w;
    }
    QString Path(const QString& name) const { return dir->filePath(name); }
    QString ProgramFolder() const { return dir->path() + QLatin1Char('/'); }
    // The entries of the backup set in the order shown, which is also the order in which they are
    // saved.
    QStringList ListEntries()
    {
        QStringList entries;
        auto* list = W<QListWidget>("FileListBox");
        for (int i = 0; i < list->count(); ++i)
            entries << list->item(i)->text();
        return entries;
    }
    // Queues the text for the input box before the click, because the click handler opens the box
    // and takes its answer before click() returns. This is the usual way in these tests to get a
    // modified set. An empty string is a valid answer and adds an empty entry.
    void AddWildcard(const QString& text)
    {
        host->inputAnswers.push_back(text);
        W<QPushButton>("AddWildCardsBitBtn")->click();
    }
    // Queues one chosen path and clicks Open. The path need not exist: the dialog then shows an
    // empty set under that name, which several tests use to get a named set without a file. With
    // unsaved changes the dialog asks first, so such a test must also queue an answer.
    void OpenSet(const QString& path)
    {
        host->openAnswers.push_back({path});
        W<QPushButton>("OpenSetBitBtn")->click();
    }
    void Select(int row) { W<QListWidget>("FileListBox")->setCurrentRow(row); }
    QStringList ArchiveNames()
    {
        QStringList names;
        auto* list = W<QListWidget>("FileListBox1");
        for (int i = 0; i < list->count(); ++i)
            names << list->item(i)->text();
        return names;
    }
    // Lists the program's folder again and selects an archive there as a
    // user does (the selection handler runs).
    void SelectArchive(const QString& name)
    {
        // Files written after the dialog was built are not in its list yet, so the folder is read
        // again before the name is looked up.
        peer->RefreshArchives();
        auto* list = W<QListWidget>("FileListBox1");
        const QList<QListWidgetItem*> items = list->findItems(name, Qt::MatchExactly);
        if (items.isEmpty())
            qFatal("no archive %s", qPrintable(name));
        // Making the item current fires the selection handler, which reads the archive within this
        // call. Errors and the filled fields can be checked right after it.
        list->setCurrentItem(items.constFirst());
    }
    // The lines of the restore page's file list: one per file, a single notice, or none.
    QStringList MemoLines()
    {
        QStringList lines;
        auto* list = W<QListWidget>("MeFiles");
        for (int i = 0; i < list->count(); ++i)
            lines << list->item(i)->text();
        return lines;
    }
    // After a failed selection: the memo repaints, the list takes the next
    // selection, and that one is shown.
    void AssertPageUsable()
    {
        QVERIFY(W("MeFiles")->updatesEnabled());
        QVERIFY(W("FileListBox1")->isEnabled());
        QVERIFY(QApplication::overrideCursor() == nullptr);
        testutil::ArchiveBuilder("Next")
            .details("/data/n.dbf\t" + std::to_string(testutil::Dos(2024, 2, 29, 0, 0, 0)) + "=9\r\n")
            .end()
            .writeTo(Path("next.bck").toStdString());
        host->shown.clear();
        SelectArchive(QStringLiteral("next.bck"));
        QCOMPARE(host->Messages(), QStringList{});
        QCOMPARE(W<QLineEdit>("ArchiveTitleEdit")->text(), QStringLiteral("Next"));
        QCOMPARE(MemoLines().size(), 1);
        QVERIFY(W("RestoreBitBtn")->isEnabled());
    }
    // Enabled state of each named control, as "Name=1 Name=0 ...".
    QString Enabled(const QStringList& names)
    {
        QStringList states;
        // Rebuilds the text used in the expected strings, for example "EdPath=0 CbFullPath=1", in
        // the order the names were given. Comparing one string shows the state of the whole group
        // when a test fails.
        for (const QString& n : names)
            states << n + QLatin1Char('=') + (W(n.toLatin1().constData())->isEnabled() ? u'1' : u'0');
        return states.join(QLatin1Char(' '));
    }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        // Plain text, not an archive: it gives the restore page one name to list, while selecting
        // it cannot yield a real catalogue.
        WriteAll(Path("one.bck"), "an archive in the program's folder");
        ownedHost = std::make_unique<TScriptedDialogHost>();
        host = ownedHost.get();
        // The temporary folder is passed as the program's folder, so the default set, the wildcard
        // proposal and the first folder browsed all lie inside it.
        dialog = std::make_unique<TBackupDialog>(host, dir->path().toStdString());
        peer = std::make_unique<TBackupDialogTestPeer>(*dialog);
        // Has to be set before a test acts on the dialog, since the dialog writes its settings
        // while it is in use.
        peer->SettingsFile() = Path("settings.ini");  // never the user's own
        dialog->show();
    }

    void cleanup()
    {
        // Reverse order of creation. The peer refers to the dialog and the dialog uses the host,
        // so each goes before what it depends on. The folder is removed last, when nothing that
        // works in it is left.
        peer.reset();
        dialog.reset();
        ownedHost.reset();
        dir.reset();
    }

    // --- the frame ----------------------------------------------------------

    void startsWithTheFormsSettings()
    {
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Backup"));
        QVERIFY(dialog->maximumWidth() > dialog->minimumWidth());  // a frame that resizes
        auto* pages = W<QTabWidget>("PageControl1");
        QCOMPARE(pages->count(), 2);
        QCOMPARE(pages->tabText(0), QStringLiteral("Backup"));
        QCOMPARE(pages->tabText(1), QStringLiteral("Restore"));
        QCOMPARE(pages->currentWidget(), W("BackupTabSheet"));
        QVERIFY(W<QProgressBar>("ProgressBar1")->isHidden());
        QCOMPARE(W<QLabel>("Label1")->text(), QString());
        QCOMPARE(W<QLineEdit>("BackupSetEdit")->text(), QStringLiteral("Untitled"));
        QCOMPARE(W<QLineEdit>("BackupTitleEdit")->text(), QStringLiteral("My Backup"));
        QCOMPARE(W<QLineEdit>("EdPath")->text(), ProgramFolder());
        QVERIFY(W<QCheckBox>("CbSaveFileID")->isChecked());
        QVERIFY(!W<QCheckBox>("SortListCheckBox")->isChecked());
        QVERIFY(W<QRadioButton>("rbOrigpath")->isChecked());
        QCOMPARE(W<QPushButton>("CancelBitBtn")->toolTip(), QStringLiteral("Close Dialog"));
        QCOMPARE(W<QToolButton>("BtnHelpTOC")->toolTip(), QStringLiteral("Displays the contents of the help file"));
        QVERIFY(W<QToolButton>("BtnContexthelp")->isCheckable());

        TBackupFile& c = peer->Component();
        QCOMPARE(c.Name, std::string("Backupfile1"));
        QCOMPARE(c.BackupMode(), bmIncremental);
        QCOMPARE(c.CompressionLevel, clFastest);
        QCOMPARE(c.RestoreMode, rmAll);
        QCOMPARE(c.MaxSize, 0);
        QVERIFY(c.SetArchiveFlag);
        QVERIFY(!c.RestoreFullPath && !c.SaveFileID);
        QVERIFY(c.OnProgress && c.OnNeedDisk);
        // These two hooks stay empty, while the progress, disk, error and failed entry hooks are
        // connected.
        QVERIFY(!c.OnRestoreFile && !c.OnFileRestored);
        QVERIFY(c.OnError && c.OnEntryFailed);  // the detail under the fixed text; Skip, Skip All, Stop
        QVERIFY(!peer->Modified());
        QVERIFY(peer->SetFileName().empty());
    }

    // Each row is a comma separated list of user steps and the enabled state of fifteen controls
    // after the last one. The steps run in order on one dialog, so "open,sort,select" opens a set,
    // sorts it and then selects an entry.
    void enabledStates_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("expected");
        QTest::newRow("program start") << "start"
                                       << "AddFilesBitBtn=1 AddWildCardsBitBtn=1 DefaultSetBitBtn=1 OpenSetBitBtn=1 "
                                          "DeleteBitBtn=0 UpButton=0 DownButton=0 ClearBitBtn=0 SaveSetBitBtn=0 "
                                          "SaveSetAsBitBtn=0 BackupBitBtn=0 RestoreBitBtn=0 EdPath=0 "
                                          "RestorePathButton=0 CbFullPath=0";
        QTest::newRow("set opened") << "open"
                                    << "AddFilesBitBtn=1 AddWildCardsBitBtn=1 DefaultSetBitBtn=1 OpenSetBitBtn=1 "
                                       "DeleteBitBtn=0 UpButton=0 DownButton=0 ClearBitBtn=1 SaveSetBitBtn=1 "
                                       "SaveSetAsBitBtn=1 BackupBitBtn=1 RestoreBitBtn=0 EdPath=0 "
                                       "RestorePathButton=0 CbFullPath=0";
        QTest::newRow("opened set emptied") << "open,empty"
                                            << "AddFilesBitBtn=1 AddWildCardsBitBtn=1 DefaultSetBitBtn=1 "
                                               "OpenSetBitBtn=1 DeleteBitBtn=0 UpButton=0 DownButton=0 ClearBitBtn=0 "
                                               "SaveSetBitBtn=0 SaveSetAsBitBtn=0 BackupBitBtn=0 RestoreBitBtn=0 "
                                               "EdPath=0 RestorePathButton=0 CbFullPath=0";
        QTest::newRow("selected entry") << "open,select"
                                        << "AddFilesBitBtn=1 AddWildCardsBitBtn=1 DefaultSetBitBtn=1 "
                                           "OpenSetBitBtn=1 DeleteBitBtn=1 UpButton=1 DownButton=1 ClearBitBtn=1 "
                                           "SaveSetBitBtn=1 SaveSetAsBitBtn=1 BackupBitBtn=1 RestoreBitBtn=0 "
                                           "EdPath=0 RestorePathButton=0 CbFullPath=0";
        // Sorting fixes the order, so the two move buttons go off even with an entry selected,
        // while Delete stays available.
        QTest::newRow("sorted, entry selected") << "open,sort,select"
                                                << "AddFilesBitBtn=1 AddWildCardsBitBtn=1 DefaultSetBitBtn=1 "
                                                   "OpenSetBitBtn=1 DeleteBitBtn=1 UpButton=0 DownButton=0 "
                                                   "ClearBitBtn=1 SaveSetBitBtn=1 SaveSetAsBitBtn=1 BackupBitBtn=1 "
                                                   "RestoreBitBtn=0 EdPath=0 RestorePathButton=0 CbFullPath=0";
        QTest::newRow("other path") << "other"
                                    << "AddFilesBitBtn=1 AddWildCardsBitBtn=1 DefaultSetBitBtn=1 OpenSetBitBtn=1 "
                                       "DeleteBitBtn=0 UpButton=0 DownButton=0 ClearBitBtn=0 SaveSetBitBtn=0 "
                                       "SaveSetAsBitBtn=0 BackupBitBtn=0 RestoreBitBtn=0 EdPath=1 "
                                       "RestorePathButton=1 CbFullPath=1";
        QTest::newRow("other path, then original") << "other,orig"
                                                   << "AddFilesBitBtn=1 AddWildCardsBitBtn=1 DefaultSetBitBtn=1 "
                                                      "OpenSetBitBtn=1 DeleteBitBtn=0 UpButton=0 DownButton=0 "
                                                      "ClearBitBtn=0 SaveSetBitBtn=0 SaveSetAsBitBtn=0 "
                                                      "BackupBitBtn=0 RestoreBitBtn=0 EdPath=0 RestorePathButton=0 "
                                                      "CbFullPath=0";
        QTest::newRow("archive selected") << "archive"
                                          << "AddFilesBitBtn=1 AddWildCardsBitBtn=1 DefaultSetBitBtn=1 "
                                             "OpenSetBitBtn=1 DeleteBitBtn=0 UpButton=0 DownButton=0 ClearBitBtn=0 "
                                             "SaveSetBitBtn=0 SaveSetAsBitBtn=0 BackupBitBtn=0 RestoreBitBtn=1 "
                                             "EdPath=0 RestorePathButton=0 CbFullPath=0";
        // The entry is clicked after the run has begun. That click evaluates the controls again,
        // and the locked ones have to stay locked. The move buttons are not part of the lock and
        // do come on.
        QTest::newRow("entry clicked during a backup") << "open,archive,backup-run,select"
                                                       << "AddFilesBitBtn=0 AddWildCardsBitBtn=0 DefaultSetBitBtn=0 "
                                                          "OpenSetBitBtn=0 DeleteBitBtn=0 UpButton=1 DownButton=1 "
                                                          "ClearBitBtn=0 SaveSetBitBtn=0 SaveSetAsBitBtn=0 "
                                                          "BackupBitBtn=0 RestoreBitBtn=0 EdPath=0 "
                                                          "RestorePathButton=0 CbFullPath=0";
        QTest::newRow("after the backup") << "open,archive,backup-run,select,end-run"
                                          << "AddFilesBitBtn=1 AddWildCardsBitBtn=1 DefaultSetBitBtn=1 "
                                             "OpenSetBitBtn=1 DeleteBitBtn=1 UpButton=1 DownButton=1 ClearBitBtn=1 "
                                             "SaveSetBitBtn=1 SaveSetAsBitBtn=1 BackupBitBtn=1 RestoreBitBtn=1 "
                                             "EdPath=0 RestorePathButton=0 CbFullPath=0";
        // A restore locks less than a backup. Editing and saving the set remain possible, while
        // both start buttons and the folder button go off. The path field and the full path tick
        // stay enabled.
        QTest::newRow("during a restore") << "open,other,archive,restore-run"
                                          << "AddFilesBitBtn=1 AddWildCardsBitBtn=1 DefaultSetBitBtn=1 "
                                             "OpenSetBitBtn=1 DeleteBitBtn=0 UpButton=0 DownButton=0 ClearBitBtn=1 "
                                             "SaveSetBitBtn=1 SaveSetAsBitBtn=1 BackupBitBtn=0 RestoreBitBtn=0 "
                                             "EdPath=1 RestorePathButton=0 CbFullPath=1";
    }

    void enabledStates()
    {
        QFETCH(QString, action);
        QFETCH(QString, expected);
        // Two entries in unsorted order, b before a. The "select" step takes row 1, so it needs
        // both of them, and "empty" deletes row 0 twice.
        WriteAll(Path("s.bfs"), "[Files]\r\n0=b\r\n1=a\r\n");
        for (const QString& step : action.split(QLatin1Char(','))) {
            if (step == QLatin1String("open")) {
                OpenSet(Path("s.bfs"));
            } else if (step == QLatin1String("empty")) {
                for (int i = 0; i < 2; ++i) {
                    Select(0);
                    W<QPushButton>("DeleteBitBtn")->click();
                }
            } else if (step == QLatin1String("select")) {
                Select(1);
            } else if (step == QLatin1String("sort")) {
                W<QCheckBox>("SortListCheckBox")->click();
            } else if (step == QLatin1String("other")) {
                W<QRadioButton>("rbOtherPath")->click();
            } else if (step == QLatin1String("orig")) {
                W<QRadioButton>("rbOrigpath")->click();
            } else if (step == QLatin1String("archive")) {
                auto* archives = W<QListWidget>("FileListBox1");
                // The list holds just the one.bck written by init. The .bfs file beside it is not
                // an archive and must not be listed.
                QCOMPARE(archives->count(), 1);
                archives->setCurrentRow(0);
            } else if (step == QLatin1String("backup-run")) {
                // Stands in for a real run: the flag makes the component look busy, and the
                // dialog's own step then locks the page. No data is read or written.
                TBackupFileTestPeer(peer->Component()).BusyFlag() = true;
                peer->BeginBackupRun();
            } else if (step == QLatin1String("restore-run")) {
                TBackupFileTestPeer(peer->Component()).BusyFlag() = true;
                peer->BeginRestoreRun();
            } else if (step == QLatin1String("end-run")) {
                TBackupFileTestPeer(peer->Component()).BusyFlag() = false;
                peer->EndRun();
            }
        }
        // The names are taken from the expected string itself by cutting each part at the equals
        // sign, so "EdPath=0" asks for EdPath. A row thus decides which controls are compared, and
        // a control missing from the string is not checked.
        QCOMPARE(Enabled(expected.split(QLatin1Char(' '))
                             .replaceInStrings(QRegularExpression(QStringLiteral("=.*")), QString())),
                 expected);
        if (action.contains(QLatin1String("backup-run")) && !action.contains(QLatin1String("end-run")))
            QVERIFY(!W("FileListBox1")->isEnabled());  // no archive is read with the busy component
        if (action.contains(QLatin1String("restore-run")))
            QVERIFY(!W("FileListBox1")->isEnabled());
        // Rows that stop in the middle of a run leave the flag up. It is lowered here so that
        // cleanup does not take down a dialog whose component still claims to work.
        TBackupFileTestPeer(peer->Component()).BusyFlag() = false;
    }

    // The first row queues Yes although no question is expected. Were the dialog to ask anyway,
    // the message list and the created file would both give it away.
    void closeAsksToSaveOnlyWithChanges_data()
    {
        QTest::addColumn<bool>("modified");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<bool>("saved");
        const QStringList question{QStringLiteral("Do you want to save changes?")};
        QTest::newRow("no changes") << false << int(TModalResult::mrYes) << QStringList{} << false;
        QTest::newRow("changes, No") << true << int(TModalResult::mrNo) << question << false;
        QTest::newRow("changes, Yes") << true << int(TModalResult::mrYes) << question << true;
    }

    void closeAsksToSaveOnlyWithChanges()
    {
        QFETCH(bool, modified);
        QFETCH(int, answer);
        QFETCH(QStringList, messages);
        QFETCH(bool, saved);
        // Naming the set first lets Yes save straight to that file. An unnamed set would open the
        // save dialog instead.
        OpenSet(Path("s.bfs"));  // a file that does not exist yet: an empty set named so
        if (modified)
            AddWildcard(QStringLiteral("/data/*.dbf"));
        host->answers.push_back(TModalResult(answer));
        W<QPushButton>("CancelBitBtn")->click();
        QCOMPARE(host->Messages(), messages);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(QFile::exists(Path("s.bfs")), saved);
    }

    // Escape belongs first to whatever control can use it. With the drop-down list open, the key
    // closes that list and the dialog stays; pressed again on the closed combo box, it reaches the
    // dialog and closes it.
    void escPressesCloseUnlessAControlUsedIt()
    {
        W<QTabWidget>("PageControl1")->setCurrentWidget(W("RestoreTabSheet"));
        auto* drives = W<QComboBox>("DriveComboBox1");
        drives->setFocus();
        drives->showPopup();
        // The popup may open and close with a delay, so its state is polled instead of read once.
        QTRY_VERIFY(drives->view()->isVisible());
        QTest::keyClick(drives->view(), Qt::Key_Escape);  // closes the drop-down list only
        QTRY_VERIFY(!drives->view()->isVisible());
        QVERIFY(dialog->isVisible());
        QTest::keyClick(drives, Qt::Key_Escape);
        QVERIFY(!dialog->isVisible());
    }

    // The restore page has its own Close button. The set is unmodified here, so no question may
    // hold up the close.
    void closeButtonOfTheRestorePageClosesToo()
    {
        W<QTabWidget>("PageControl1")->setCurrentWidget(W("RestoreTabSheet"));
        W<QPushButton>("CancelRestoreBitBtn")->click();
        QVERIFY(!dialog->isVisible());
    }

    // Only the switch towards the Restore page asks. Answering No discards nothing, so the set
    // stays modified and the next switch asks again: three page changes with unsaved changes give
    // two questions.
    void pageChangeAsksOncePerSwitchToRestore()
    {
        auto* pages = W<QTabWidget>("PageControl1");
        pages->setCurrentWidget(W("RestoreTabSheet"));
        pages->setCurrentWidget(W("BackupTabSheet"));
        QCOMPARE(host->Messages(), QStringList{});  // nothing to save yet

        AddWildcard(QStringLiteral("x"));
        const QString question = QStringLiteral("Do you want to save changes to the Backup Set?");
        host->answers = {TModalResult::mrNo, TModalResult::mrNo};
        pages->setCurrentWidget(W("RestoreTabSheet"));
        QCOMPARE(host->Messages(), QStringList{question});
        pages->setCurrentWidget(W("BackupTabSheet"));
        QCOMPARE(host->Messages(), QStringList{question});
        pages->setCurrentWidget(W("RestoreTabSheet"));
        QCOMPARE(host->Messages(), (QStringList{question, question}));
        QVERIFY(peer->Modified());
        QCOMPARE(pages->currentWidget(), W("RestoreTabSheet"));
    }

    // Calls the component's event handlers directly, without a run. The label shows the file name
    // without its folders. An empty name clears the label at 0 percent and announces the final
    // writing at 100.
    void progressAndDiskRequests()
    {
        auto* label = W<QLabel>("Label1");
        auto* bar = W<QProgressBar>("ProgressBar1");
        peer->Progress("/data/sub/file.dbf", 40);
        QCOMPARE(label->text(), QStringLiteral("file.dbf"));
        QCOMPARE(bar->value(), 0);  // a hidden bar is left alone
        bar->show();
        peer->Progress("/data/sub/other.dbf", 99);
        QCOMPARE(label->text(), QStringLiteral("other.dbf"));
        QCOMPARE(bar->value(), 99);
        peer->Progress("", 0);
        QCOMPARE(label->text(), QString());
        peer->Progress("", 100);
        QCOMPARE(label->text(), QStringLiteral("Writing to Disk ...... "));
        QCOMPARE(bar->value(), 100);

        // The answers are used up in order: disk 2 gets OK and disk 12 gets Cancel. The handler
        // turns them into the go flag, which NeedDisk of the peer returns.
        host->answers = {TModalResult::mrOk, TModalResult::mrCancel};
        QVERIFY(peer->NeedDisk(2));
        QVERIFY(!peer->NeedDisk(12));
        QCOMPARE(host->Messages(), (QStringList{QStringLiteral("Please insert disk 2 and click OK to continue"),
                                                QStringLiteral("Please insert disk 12 and click OK to continue")}));
        QCOMPARE(host->shown.back().type, TMsgDlgType::mtInformation);
        QCOMPARE(host->shown.back().buttons, TMsgDlgButtons(mbOK | mbCancel));
    }

    // Follows the abort question through both ways of asking. The run is simulated by two flags:
    // Busy keeps the dialog from closing, and Continue going false is the request to stop.
    void cancelDuringARunOffersToAbort()
    {
        TBackupFileTestPeer component(peer->Component());
        component.BusyFlag() = true;
        component.Continue() = true;
        peer->BeginBackupRun();

        // No is used by the first click and Yes by the second, so Continue must survive the first
        // and be false after the second.
        host->answers = {TModalResult::mrNo, TModalResult::mrYes};
        W<QPushButton>("CancelRestoreBitBtn")->click();  // either page's button asks
        QVERIFY(component.Continue());
        W<QPushButton>("CancelBitBtn")->click();
        QVERIFY(!component.Continue());
        QCOMPARE(host->Messages(), (QStringList{QStringLiteral("Do you want to abort the Backup?"),
                                                QStringLiteral("Do you want to abort the Backup?")}));
        QVERIFY(dialog->isVisible());

        // Closing by the frame asks the same question: No keeps the run and
        // the window, Yes aborts and waits for the run to end.
        component.Continue() = true;
        host->answers = {TModalResult::mrNo, TModalResult::mrYes};
        dialog->close();
        QVERIFY(dialog->isVisible());
        QVERIFY(component.Continue());
        dialog->close();
        // Yes only asks the component to stop. The window has to stay while the component is still
        // busy, since closing earlier would pull the dialog away from under the run.
        QVERIFY(dialog->isVisible());
        QVERIFY(!component.Continue());
        dialog->close();  // asked once: the close is under way
        QCOMPARE(host->Messages().size(), 4);
        // Flag first, then EndRun, in the same order as the end-run step of enabledStates. After
        // that, close succeeds without another question: the abort was already answered and the
        // set has no changes.
        component.BusyFlag() = false;
        peer->EndRun();
        QVERIFY(dialog->close());
        QCOMPARE(host->Messages().size(), 4);
    }

    // --- backup sets ----------------------------------------------------------

    void aRefusedValueLeavesTheSetFileAsItWas()
    {
        const QByteArray saved = "[Title]\r\nTitle=Kept\r\n[Files]\r\n0=/data/a.dbf\r\n";
        WriteAll(Path("kept.bfs"), saved);
        OpenSet(Path("kept.bfs"));
        AddWildcard(QStringLiteral("/data/line\nbreak.dbf"));
        W<QPushButton>("SaveSetBitBtn")->click();
        QCOMPARE(host->Messages().size(), 1);
        QVERIFY2(host->Messages().constFirst().contains(Path("kept.bfs")), qPrintable(host->Messages().constFirst()));
        QCOMPARE(host->shown.back().type, TMsgDlgType::mtError);
        QCOMPARE(ReadAll(Path("kept.bfs")), saved);
        // Hidden files are listed too, so a temporary file left behind by the failed save would
        // show up. settings.ini is the dialog's own, at the path given in init.
        QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{"kept.bfs", "one.bck", "settings.ini"}));  // no temporary file left
        QVERIFY(peer->Modified());
        QVERIFY(QApplication::overrideCursor() == nullptr);

        // Save Set As to a new name: nothing is created.
        host->saveAnswers = {Path("other.bfs")};
        W<QPushButton>("SaveSetAsBitBtn")->click();
        QVERIFY(!QFile::exists(Path("other.bfs")));
        // The new name is taken over only after a successful save, so the set still belongs to
        // kept.bfs.
        QCOMPARE(QString::fromStdString(peer->SetFileName()), Path("kept.bfs"));
    }

    // A save that replaces the file creates a new one, which would get default permissions unless
    // the old bits were carried over. A set its owner made private would then become readable for
    // others.
    void savingKeepsThePermissionBits()
    {
        WriteAll(Path("private.bfs"), "[Files]\r\n0=a\r\n");
        QVERIFY(QFile::setPermissions(Path("private.bfs"), QFile::ReadOwner | QFile::WriteOwner));
        OpenSet(Path("private.bfs"));
        AddWildcard(QStringLiteral("b"));
        W<QPushButton>("SaveSetBitBtn")->click();
        QCOMPARE(host->Messages(), QStringList{});
        QVERIFY(ReadAll(Path("private.bfs")).endsWith("[Files]\r\n0=a\r\n1=b\r\n"));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(Path("private.bfs")).constData(), &st), 0);
        // The mask keeps the permission bits and drops the file type, which st_mode holds as well.
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
    }

    // When the file cannot be replaced, the dialog offers to write into the existing one. No
    // leaves it untouched and reports the failed save; Yes updates it in place.
    void aFileThatCannotBeReplacedIsWrittenInPlaceOnlyOnYes()
    {
        const QByteArray old = "[Title]\r\nTitle=Old\r\n[Files]\r\n0=a\r\n1=b\r\n2=c\r\n";
        WriteAll(Path("fixed.bfs"), old);
        OpenSet(Path("fixed.bfs"));
        // Row 1 is b. Once it is deleted, c moves up to row 1, so the same two steps again remove
        // c and leave a alone.
        Select(1);
        W<QPushButton>("DeleteBitBtn")->click();
        Select(1);
        W<QPushButton>("DeleteBitBtn")->click();
        // Makes the dialog believe that the file cannot be replaced, without changing any
        // permissions on disk.
        peer->CanReplaceFile() = [](const std::string&) { return false; };
        const QString question = QStringLiteral("Unable to delete existing file - continue anyway?");

        host->answers = {TModalResult::mrNo};
        W<QPushButton>("SaveSetBitBtn")->click();
        QCOMPARE(host->Messages(), (QStringList{question, "Unable to save the current File Set."}));
        QCOMPARE(ReadAll(Path("fixed.bfs")), old);

        host->answers = {TModalResult::mrYes};
        W<QPushButton>("SaveSetBitBtn")->click();
        // Key by key: the entries beyond the new count stay in the file.
        QCOMPARE(ReadAll(Path("fixed.bfs")), QByteArray("[Title]\r\nTitle=Old\r\n[Files]\r\n0=a\r\n1=b\r\n2=c\r\n"
                                                       "[Save File Details]\r\nSaveFileDetails=1\r\n"
                                                       "[Backup Mode]\r\nBackupMode=0\r\n"
                                                       "[CompressionLevel]\r\nCompressionLevel=0\r\n"));
        QVERIFY(!peer->Modified());
    }


    void openSetFollowsTheReadingRules_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("details");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("level");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("missing file") << QByteArray("<none>") << "Untitled" << true << 0 << 0 << QStringList{};
        QTest::newRow("empty file") << QByteArray() << "Untitled" << true << 0 << 0 << QStringList{};
        // A Title key counts only inside its own section, so the one under [Misc] is ignored.
        QTest::newRow("odd sections only") << QByteArray("[Misc]\nTitle=x\n0=y\n") << "Untitled" << true << 0 << 0
                                           << QStringList{};
        // Section and key names match in any case. Blanks around the equals sign go and so does
        // one pair of quotes, but the blanks inside the quotes stay, which leaves " Weekly ". The
        // last line is read even without a line end.
        QTest::newRow("everything, LF only, no last line end")
            << QByteArray("[title]\ntitle = ' Weekly '\n[SAVE FILE DETAILS]\nSaveFileDetails=0\n"
                          "[Backup Mode]\nBackupMode=1\n[CompressionLevel]\nCompressionLevel=3\n"
                          "[Files]\n0=/data/a.dbf\n1=/data/*.fpt /s")
            << " Weekly " << false << 1 << 3 << QStringList{"/data/a.dbf", "/data/*.fpt /s"};
        // Entries come in file order, and the key names play no part: 7, x and 2 give seven, ex,
        // two, neither sorted nor skipped.
        QTest::newRow("keys 7, x, 2") << QByteArray("[Files]\r\n7=seven\r\nx=ex\r\n2=two\r\n") << "Untitled" << true
                                      << 0 << 0 << QStringList{"seven", "ex", "two"};
        // A number above the last item is cut down to it: mode 5 becomes 1, and in the next row
        // level 9 becomes 3.
        QTest::newRow("BackupMode 5") << QByteArray("[Backup Mode]\r\nBackupMode=5\r\n") << "Untitled" << true << 1
                                      << 0 << QStringList{};
        QTest::newRow("CompressionLevel 9") << QByteArray("[CompressionLevel]\r\nCompressionLevel=9\r\n")
                                            << "Untitled" << true << 0 << 3 << QStringList{};
        // Text that is no number gives the default, as if the key were missing.
        QTest::newRow("CompressionLevel abc") << QByteArray("[CompressionLevel]\r\nCompressionLevel=abc\r\n")
                                              << "Untitled" << true << 0 << 0 << QStringList{};
        // Hexadecimal is accepted, so 0x1 is 1. For the details flag, a number other than zero
        // counts as on.
        QTest::newRow("BackupMode 0x1, details 2") << QByteArray("[Backup Mode]\nBackupMode=0x1\n"
                                                                 "[Save File Details]\nSaveFileDetails=2\n")
                                                   << "Untitled" << true << 1 << 0 << QStringList{};
        QTest::newRow("details abc") << QByteArray("[Save File Details]\nSaveFileDetails=abc\n") << "Untitled" << true
                                     << 0 << 0 << QStringList{};
        // Values below zero are not raised to the first item. Both -9 and -1 end at -1, which
        // leaves the radio group without a choice.
        QTest::newRow("negative values: no item chosen")
            << QByteArray("[Backup Mode]\nBackupMode=-9\n[CompressionLevel]\nCompressionLevel=-1\n") << "Untitled"
            << true << -1 << -1 << QStringList{};
        // A key that is present but empty differs from a missing one: the title becomes empty
        // instead of Untitled.
        QTest::newRow("empty Title") << QByteArray("[Title]\r\nTitle=\r\n") << "" << true << 0 << 0 << QStringList{};
        // Only the first equals sign splits a line, so a=b.dbf survives as part of the value. An
        // empty value is dropped, and so is a pair of quotes with nothing between them.
        QTest::newRow("empty entries, = inside values")
            << QByteArray("[Files]\r\n0=\r\n1=/data/a=b.dbf\r\n2=\"\"\r\n") << "Untitled" << true << 0 << 0
            << QStringList{"/data/a=b.dbf"};
        // The second key 0 is ignored and b never appears, but two different keys with the same
        // value both count. That is why the result is a, a.
        QTest::newRow("duplicate keys and entries") << QByteArray("[Files]\n0=a\n1=a\n0=b\n") << "Untitled" << true
                                                    << 0 << 0 << QStringList{"a", "a"};
        // A number too large to hold and a bare 0x both give the default. A line that starts with
        // an equals sign has an empty key and still yields its value, while a line without an
        // equals sign is skipped.
        QTest::newRow("huge and malformed values")
            << QByteArray("[Backup Mode]\nBackupMode=123456789012345678901234567890\n[CompressionLevel]\n"
                          "CompressionLevel=0x\n[Files]\n=no key\nnothing\n")
            << "Untitled" << true << 0 << 0 << QStringList{"no key"};
    }

    void openSetFollowsTheReadingRules()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, title);
        QFETCH(bool, details);
        QFETCH(int, mode);
        QFETCH(int, level);
        QFETCH(QStringList, entries);
        const QString path = Path("set.bfs");
        if (file != "<none>")
            WriteAll(path, file);
        // Leaves an entry and a title that differ from what the rows expect, so a value that was
        // not replaced by loading is noticed. It also makes the set modified, which brings up the
        // save question.
        AddWildcard(QStringLiteral("replaced"));
        W<QLineEdit>("BackupTitleEdit")->setText(QStringLiteral("changed"));
        host->answers.push_back(TModalResult::mrNo);  // do not save the changes
        OpenSet(path);

        QCOMPARE(host->Messages(), QStringList{QStringLiteral("Do you want to save changes to the current Backup Set?")});
        QCOMPARE(W<QLineEdit>("BackupTitleEdit")->text(), title);
        QCOMPARE(W<QCheckBox>("CbSaveFileID")->isChecked(), details);
        QCOMPARE(W<TRadioGroup>("BackupModeRadioGroup")->ItemIndex(), mode);
        QCOMPARE(W<TRadioGroup>("CompressionLevelRadioGroup")->ItemIndex(), level);
        QCOMPARE(ListEntries(), entries);
        QCOMPARE(W<QLineEdit>("BackupSetEdit")->text(), QStringLiteral("set.bfs"));
        QCOMPARE(QString::fromStdString(peer->SetFileName()), path);
        QVERIFY(!peer->Modified());
        // Opening must not create the file: after the missing file row it still does not exist,
        // although its name is now the set's name.
        QCOMPARE(QFile::exists(path), file != "<none>");
        if (file != "<none>")
            QCOMPARE(ReadAll(path), file);  // never rewritten unless the user saves
    }

    // Saves, edits, saves again and reopens. The first save checks the exact bytes with the order
    // of the sections, the second that keys of deleted entries are gone, and the last part that
    // the file gives the same values back.
    void saveSetRoundTripAndNoStaleKeys()
    {
        AddWildcard(QStringLiteral("a"));
        AddWildcard(QStringLiteral("b"));
        AddWildcard(QString());  // written as "2=", not loaded again
        W<QLineEdit>("BackupTitleEdit")->setText(QStringLiteral("Nightly"));
        W<QCheckBox>("CbSaveFileID")->click();
        W<TRadioGroup>("BackupModeRadioGroup")->Item(1)->click();
        W<TRadioGroup>("CompressionLevelRadioGroup")->Item(2)->click();

        host->saveAnswers.push_back(Path("n.bfs"));
        W<QPushButton>("SaveSetBitBtn")->click();  // no file yet: Save Set As
        const TScriptedDialogHost::TShown* dialogShown = host->Last(TKind::SaveFile);
        QVERIFY(dialogShown != nullptr);
        QCOMPARE(dialogShown->request.title, QStringLiteral("Save As"));
        QCOMPARE(dialogShown->request.filter, QStringLiteral("Backup File Sets (*.bfs)|*.bfs"));
        QCOMPARE(dialogShown->request.defaultExt, QStringLiteral("bfs"));
        QCOMPARE(ReadAll(Path("n.bfs")), QByteArray("[Title]\r\nTitle=Nightly\r\n"
                                                    "[Save File Details]\r\nSaveFileDetails=0\r\n"
                                                    "[Backup Mode]\r\nBackupMode=1\r\n"
                                                    "[CompressionLevel]\r\nCompressionLevel=2\r\n"
                                                    "[Files]\r\n0=a\r\n1=b\r\n2=\r\n"));
        QCOMPARE(W<QLineEdit>("BackupSetEdit")->text(), QStringLiteral("n.bfs"));
        QVERIFY(!peer->Modified());
        QVERIFY(W("SaveSetBitBtn")->isEnabled() && W("SaveSetAsBitBtn")->isEnabled() && W("BackupBitBtn")->isEnabled());

        // Row 1 is deleted twice, which removes b and then the empty entry. The second save
        // replaces the whole file, so keys 1 and 2 disappear. Compare the in-place write, where
        // old keys stay.
        Select(1);
        W<QPushButton>("DeleteBitBtn")->click();
        Select(1);
        W<QPushButton>("DeleteBitBtn")->click();
        W<QPushButton>("SaveSetBitBtn")->click();
        QVERIFY(ReadAll(Path("n.bfs")).endsWith("[Files]\r\n0=a\r\n"));

        // The set was just saved, so clearing it asks nothing. The empty message list at the end
        // covers this step and the opening after it.
        W<QPushButton>("ClearBitBtn")->click();
        QCOMPARE(ListEntries(), QStringList{});
        OpenSet(Path("n.bfs"));
        QCOMPARE(ListEntries(), QStringList{"a"});
        QCOMPARE(W<QLineEdit>("BackupTitleEdit")->text(), QStringLiteral("Nightly"));
        QVERIFY(!W<QCheckBox>("CbSaveFileID")->isChecked());
        QCOMPARE(W<TRadioGroup>("BackupModeRadioGroup")->ItemIndex(), 1);
        QCOMPARE(W<TRadioGroup>("CompressionLevelRadioGroup")->ItemIndex(), 2);
        QCOMPARE(host->Messages(), QStringList{});
    }

    // With no answer queued, the host's save dialog counts as cancelled. The set must stay
    // modified and unnamed, or the user would believe it was saved.
    void saveSetWithoutFileCancelledWritesNothing()
    {
        AddWildcard(QStringLiteral("a"));
        W<QPushButton>("SaveSetBitBtn")->click();  // the save dialog is cancelled
        QCOMPARE(host->Count(TKind::SaveFile), 1);
        QVERIFY(peer->Modified());
        QVERIFY(peer->SetFileName().empty());
        QCOMPARE(QDir(dir->path()).entryList({QStringLiteral("*.bfs")}, QDir::Files), QStringList{});
    }

    // The target folder does not exist, so writing fails. The file name, the name shown and the
    // modified flag must all stay as before the attempt, because later saves go to the file
    // recorded there.
    void saveSetAsThatCannotWriteKeepsTheDialogsState()
    {
        OpenSet(Path("old.bfs"));
        AddWildcard(QStringLiteral("a"));
        const QString unwritable = Path("no/such/folder/new.bfs");
        host->saveAnswers.push_back(unwritable);
        W<QPushButton>("SaveSetAsBitBtn")->click();
        QCOMPARE(host->Messages().size(), 1);
        QVERIFY2(host->Messages().constFirst().contains(QLatin1String("new.bfs")), qPrintable(host->Messages().constFirst()));
        QCOMPARE(host->shown.back().type, TMsgDlgType::mtError);
        QCOMPARE(QString::fromStdString(peer->SetFileName()), Path("old.bfs"));
        QCOMPARE(W<QLineEdit>("BackupSetEdit")->text(), QStringLiteral("old.bfs"));
        QVERIFY(peer->Modified());
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }

    // Clear empties the list and resets title and set name, but the details tick and the
    // compression level stay as the user chose them. After No to the question the changes are
    // dropped, and the new empty set counts as unmodified.
    void clearAsksAndKeepsTheOptions()
    {
        W<QCheckBox>("CbSaveFileID")->click();
        W<TRadioGroup>("CompressionLevelRadioGroup")->Item(3)->click();
        AddWildcard(QStringLiteral("a"));
        host->answers.push_back(TModalResult::mrNo);
        W<QPushButton>("ClearBitBtn")->click();
        QCOMPARE(host->Messages(), QStringList{QStringLiteral("Do you want to save changes?")});
        QCOMPARE(ListEntries(), QStringList{});
        QCOMPARE(W<QLineEdit>("BackupTitleEdit")->text(), QStringLiteral("My Backup"));
        QCOMPARE(W<QLineEdit>("BackupSetEdit")->text(), QStringLiteral("Untitled"));
        QVERIFY(!W<QCheckBox>("CbSaveFileID")->isChecked());
        QCOMPARE(W<TRadioGroup>("CompressionLevelRadioGroup")->ItemIndex(), 3);
        QVERIFY(!peer->Modified());
    }

    // Up to three things can hold up the default set, and they are asked in this order:
    // overwriting an existing file, saving the present changes, and writing over a file that
    // cannot be deleted. In the last row the list is already replaced when the user declines, so
    // only the saving is missing.
    void createDefaultSetAsksInOrder_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("modified");
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<bool>("deletable");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<bool>("created");
        const QString overwrite = QStringLiteral("Default Backup Set already exists - Do you want to overwrite?");
        const QString save = QStringLiteral("Do you want to save changes?");
        const QString undeletable = QStringLiteral("Unable to delete existing file - continue anyway?");
        const QString unsaved = QStringLiteral("Unable to save the current File Set.");
        const int yes = int(TModalResult::mrYes);
        const int no = int(TModalResult::mrNo);
        QTest::newRow("new") << false << false << QList<int>{} << true << QStringList{} << true;
        QTest::newRow("exists, No") << true << true << QList<int>{no} << true << QStringList{overwrite} << false;
        QTest::newRow("exists and changes, Yes then No")
            << true << true << QList<int>{yes, no} << true << QStringList{overwrite, save} << true;
        QTest::newRow("exists, cannot be deleted, declined")
            << true << false << QList<int>{yes, no} << false << QStringList{overwrite, undeletable, unsaved} << false;
    }

    void createDefaultSetAsksInOrder()
    {
        QFETCH(bool, exists);
        QFETCH(bool, modified);
        QFETCH(QList<int>, answers);
        QFETCH(bool, deletable);
        QFETCH(QStringList, messages);
        QFETCH(bool, created);
        const QString path = ProgramFolder() + QStringLiteral("Default.bfs");
        if (exists)
            WriteAll(path, "[Title]\r\nTitle=old\r\n");
        if (modified)
            AddWildcard(QStringLiteral("mine"));
        for (int a : answers)
            host->answers.push_back(TModalResult(a));
        if (!deletable)
            peer->CanReplaceFile() = [](const std::string&) { return false; };
        const QStringList before = ListEntries();

        W<QPushButton>("DefaultSetBitBtn")->click();
        QCOMPARE(host->Messages(), messages);
        // For the row without answers, value(0) gives 0 instead of reading past the end, and
        // exists is false there anyway. Declining here ends the action before the list is touched,
        // so old list, old file and modified flag must all be unchanged.
        const bool declinedAtOverwrite = exists && answers.value(0) == int(TModalResult::mrNo);
        if (declinedAtOverwrite) {
            QCOMPARE(ListEntries(), before);
            QCOMPARE(ReadAll(path), QByteArray("[Title]\r\nTitle=old\r\n"));
            QVERIFY(peer->Modified() == modified);
            return;
        }
        const QString folder = ProgramFolder();
        // The *.lst mask is listed twice. Order and repetition are both part of the expected set,
        // and the saved file below numbers them as 2 and 5.
        const QStringList defaults{folder + "*.dbf", folder + "*.fpt", folder + "*.lst",
                                   folder + "*.dta", folder + "*.ini", folder + "*.lst"};
        QCOMPARE(ListEntries(), defaults);
        QCOMPARE(W<QLineEdit>("BackupTitleEdit")->text(), QStringLiteral("Default Backup"));
        QCOMPARE(W<QLineEdit>("BackupSetEdit")->text(), QStringLiteral("Default.bfs"));
        QCOMPARE(QString::fromStdString(peer->SetFileName()), path);
        // When the set could not be written it remains modified, so the dialog will offer to save
        // it again.
        QCOMPARE(peer->Modified(), !created);
        if (created) {
            const QByteArray text = ReadAll(path);
            QVERIFY(text.startsWith("[Title]\r\nTitle=Default Backup\r\n"));
            QVERIFY(text.endsWith(QStringLiteral("[Files]\r\n0=%1*.dbf\r\n1=%1*.fpt\r\n2=%1*.lst\r\n3=%1*.dta\r\n"
                                                 "4=%1*.ini\r\n5=%1*.lst\r\n")
                                      .arg(folder)
                                      .toLocal8Bit()));
        }
    }

    // --- the Backup page --------------------------------------------------------

    void addFilesKeepsCaseAndSkipsExactDuplicates()
    {
        // The two paths differ only in case and are separate files on a case-sensitive system, so
        // both must be kept.
        const QString upper = Path("Data/Sales.DBF");
        const QString lower = Path("data/sales.dbf");
        // Three rounds: two files, then one already listed, then an empty selection, which stands
        // for Cancel.
        host->openAnswers = {{upper, lower}, {upper}, {}};
        W<QPushButton>("AddFilesBitBtn")->click();
        const TScriptedDialogHost::TShown* shown = host->Last(TKind::OpenFiles);
        QCOMPARE(shown->request.directory, QDir::homePath());  // no folder used yet
        QVERIFY(shown->request.multiSelect);
        QCOMPARE(shown->request.filter,
                 QStringLiteral("All Files (*.*)|*.*|xBase Files (*.dbf, *.fpt)|*.dbf;*.fpt|List Files (*.lst)|*.lst|"
                                "Data Files (*.dta)|*.dta"));
        QCOMPARE(ListEntries(), (QStringList{upper, lower}));

        peer->Modified() = false;
        W<QPushButton>("AddFilesBitBtn")->click();
        QCOMPARE(ListEntries(), (QStringList{upper, lower}));
        QVERIFY(peer->Modified());  // set although nothing new came

        peer->Modified() = false;
        W<QPushButton>("AddFilesBitBtn")->click();  // cancelled
        QVERIFY(!peer->Modified());
    }

    void addWildcardsTakesTheTextAsTyped()
    {
        // Four clicks give three entries. Unlike chosen files, typed masks are not checked for
        // duplicates, and an empty text is taken as well; only nullopt, a cancelled box, adds
        // nothing.
        host->inputAnswers = {QStringLiteral("/Data/*.DBF"), QStringLiteral("/Data/*.DBF"), QString(), std::nullopt};
        for (int i = 0; i < 4; ++i)
            W<QPushButton>("AddWildCardsBitBtn")->click();
        const TScriptedDialogHost::TShown* shown = host->Last(TKind::Input);
        QCOMPARE(shown->caption, QStringLiteral("Add files with wildcards"));
        QCOMPARE(shown->text, QStringLiteral("Enter path + file mask"));
        QCOMPARE(shown->proposal, ProgramFolder() + QStringLiteral("*.*"));
        QCOMPARE(ListEntries(), (QStringList{"/Data/*.DBF", "/Data/*.DBF", ""}));
    }

    // Walks one list through moving, sorting and deleting, so each expected list depends on the
    // steps before it. Moves past either end do nothing and must not mark the set as modified.
    void movesDeleteAndSorting()
    {
        for (const char* e : {"c", "B", "a"})
            AddWildcard(QString::fromLatin1(e));
        peer->Modified() = false;
        Select(0);
        W<QToolButton>("UpButton")->click();  // first entry: nothing
        Select(2);
        W<QToolButton>("DownButton")->click();  // last entry: nothing
        QVERIFY(!peer->Modified());
        QCOMPARE(ListEntries(), (QStringList{"c", "B", "a"}));

        // Row 2 is still selected. It changes places with row 1 and the selection goes with it,
        // which lets the next click on Down take the same entry back.
        W<QToolButton>("UpButton")->click();
        QCOMPARE(ListEntries(), (QStringList{"c", "a", "B"}));
        QCOMPARE(W<QListWidget>("FileListBox")->currentRow(), 1);
        QVERIFY(peer->Modified());
        W<QToolButton>("DownButton")->click();
        QCOMPARE(ListEntries(), (QStringList{"c", "B", "a"}));

        W<QCheckBox>("SortListCheckBox")->click();
        // Sorting ignores case: by character codes, B would come before a. An entry added while
        // sorted goes to its place. Switching the sorting off keeps the present order, and new
        // entries are added at the end again.
        QCOMPARE(ListEntries(), (QStringList{"a", "B", "c"}));
        AddWildcard(QStringLiteral("b2"));
        QCOMPARE(ListEntries(), (QStringList{"a", "B", "b2", "c"}));
        W<QCheckBox>("SortListCheckBox")->click();
        AddWildcard(QStringLiteral("A0"));
        QCOMPARE(ListEntries(), (QStringList{"a", "B", "b2", "c", "A0"}));

        Select(1);
        W<QPushButton>("DeleteBitBtn")->click();
        QCOMPARE(ListEntries(), (QStringList{"a", "b2", "c", "A0"}));
        // After a deletion nothing is selected, so a second click on Delete cannot remove the
        // entry that moved up.
        QVERIFY(W<QListWidget>("FileListBox")->selectedItems().isEmpty());
        QVERIFY(!W("DeleteBitBtn")->isEnabled());
    }

    // The levels 0 to 2 compress and bring up the warning; level 3 does not. The proposed name
    // comes from the set's file name without folder and extension. In "v1.2/Weekly" the last dot
    // belongs to the folder, so cutting there would give the wrong name.
    void startBackupWarnsAndProposesTheArchiveName_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("setFile");
        QTest::addColumn<bool>("warned");
        QTest::addColumn<QString>("proposal");
        // The set's name (the title for a set not saved) with today's date.
        QTest::newRow("Fast, no set file") << 0 << QString() << true << "My Backup <date>.bck";
        QTest::newRow("Default, Weekly.bfs") << 1 << "Weekly.bfs" << true << "Weekly <date>.bck";
        QTest::newRow("Maximum, dotted folder") << 2 << "v1.2/Weekly.bfs" << true << "Weekly <date>.bck";
        QTest::newRow("None, no extension") << 3 << "v1.2/Weekly" << false << "Weekly <date>.bck";
    }

    void startBackupWarnsAndProposesTheArchiveName()
    {
        QFETCH(int, level);
        QFETCH(QString, setFile);
        QFETCH(bool, warned);
        QFETCH(QString, proposal);
        AddWildcard(QStringLiteral("a"));
        if (!setFile.isEmpty())
            peer->SetFileName() = Path(setFile).toStdString();
        W<TRadioGroup>("CompressionLevelRadioGroup")->Item(level)->click();
        // Puts a recognisable value into the component. If it is still 77 after the archive dialog
        // was cancelled, the options were not handed over too early.
        const std::int32_t maxSize = peer->Component().MaxSize = 77;
        host->answers.push_back(TModalResult::mrYes);
        W<QPushButton>("BackupBitBtn")->click();  // the archive dialog is cancelled

        const QString warning = QStringLiteral(
            "You have elected to compress your Backup Data.\r\r"
            "The compression routine is an Industry Standard one, but was not created by Quarnell.  We are therefore "
            "unable to guarantee a resolution in the extremely unlikely event that a problem arises with compressed "
            "Backups.\r\r"
            "To continue and make a compressed Backup, click Yes.  To Backup without compression, click No and then "
            "set the Compression Level Option to None before commencing the Backup.\r\r"
            "Do you want to continue?");
        QCOMPARE(host->Messages(), warned ? QStringList{warning} : QStringList{});
        const TScriptedDialogHost::TShown* shown = host->Last(TKind::SaveFile);
        QVERIFY(shown != nullptr);
        // The marker is replaced by today's date in ISO form, year first, as the dialog writes it.
        QCOMPARE(shown->request.fileName,
                 QString(proposal).replace(QStringLiteral("<date>"), QDate::currentDate().toString(Qt::ISODate)));
        QCOMPARE(shown->request.title, QStringLiteral("Create Backup"));
        QCOMPARE(shown->request.filter, QStringLiteral("Backup archives (*.bck)|*.bck"));
        QCOMPARE(shown->request.defaultExt, QStringLiteral("bck"));
        QCOMPARE(shown->request.directory, QDir::homePath());  // no folder used yet
        QVERIFY(shown->request.overwritePrompt);
        QCOMPARE(peer->Component().MaxSize, maxSize);  // cancelled: nothing handed over
    }

    // No ends the action at once, so the dialog for the archive name must not appear at all.
    void startBackupStopsAtNoToTheWarning()
    {
        AddWildcard(QStringLiteral("a"));
        host->answers.push_back(TModalResult::mrNo);
        W<QPushButton>("BackupBitBtn")->click();
        QCOMPARE(host->Messages().size(), 1);
        QCOMPARE(host->Count(TKind::SaveFile), 0);
    }

    // --- runs through the real component ------------------------------------------

    void startBackupHandsOverTheOptions()
    {
        WriteAll(Path("a.dbf"), "a");
        AddWildcard(Path("*.dbf"));
        W<QLineEdit>("BackupTitleEdit")->setText(QStringLiteral("Run title"));
        W<TRadioGroup>("CompressionLevelRadioGroup")->Item(3)->click();  // None
        // With no item chosen, the first one counts. The component is set to incremental just
        // below, so ending at bmAll proves that the page's value was used.
        W<TRadioGroup>("BackupModeRadioGroup")->SetItemIndex(-1);      // no item: the first, All
        W<QCheckBox>("CbSaveFileID")->click();
        // Pretends that the target is a floppy disk. This brings up the request for an empty disk
        // and sets the volume limit to 1,400,000 bytes.
        peer->IsOnFloppyDisk() = [](const std::string&) { return true; };
        TBackupFile& c = peer->Component();
        c.SetBackupMode(bmIncremental);
        host->saveAnswers.push_back(Path("out.bck"));
        W<QPushButton>("BackupBitBtn")->click();

        QCOMPARE(host->Messages().size(), 2);
        QCOMPARE(host->Messages()[0], QStringLiteral("Drive A indicates a floppy drive - please insert a new empty disk"));
        QVERIFY2(host->Messages()[1].startsWith(QLatin1String("Backup sucessful. Compression rate = ")),
                 qPrintable(host->Messages()[1]));
        QCOMPARE(c.MaxSize, 1400000);
        QCOMPARE(c.BackupTitle, std::string("Run title"));
        QCOMPARE(c.CompressionLevel, clNone);
        QCOMPARE(c.BackupMode(), bmAll);
        QVERIFY(!c.SaveFileID);
        QVERIFY(c.SetArchiveFlag);
        QVERIFY(QFile::exists(Path("out.bck")));

        // The second run goes to an ordinary disk. The limit must return to 0 instead of staying
        // as the first run left it.
        peer->IsOnFloppyDisk() = [](const std::string&) { return false; };
        host->saveAnswers.push_back(Path("again.bck"));
        W<QPushButton>("BackupBitBtn")->click();
        QCOMPARE(c.MaxSize, 0);
    }

    // The first row fixes an exact rate: stored without compression, 100 bytes come out larger
    // than they went in, hence -19 percent. For the second row the rate depends on the compression
    // library, so "<rate>" is a marker that the test fills in.
    void startBackupThroughARealBackup_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("result");
        QTest::newRow("None, 100 bytes: below zero") << 3 << QByteArray(100, 'x')
                                                    << "Backup sucessful. Compression rate = -19 %";
        QByteArray records;
        // Repeating text with running numbers, which compresses well. Lines are added until at
        // least 60,000 bytes are reached.
        for (int i = 0; records.size() < 60000; ++i)
            records += QStringLiteral("%1;customer %2;balance %3\n").arg(i, 8).arg(i % 97).arg(i * 7 % 1000).toLatin1();
        QTest::newRow("Fast, records") << 0 << records << "<rate>";
    }

    void startBackupThroughARealBackup()
    {
        QFETCH(int, level);
        QFETCH(QByteArray, data);
        QFETCH(QString, result);
        WriteAll(Path("Ledger.dbf"), data);
        AddWildcard(Path("*.dbf"));
        W<TRadioGroup>("CompressionLevelRadioGroup")->Item(level)->click();
        W<QCheckBox>("CbSaveFileID")->click();  // the file's own bytes only
        if (level != 3)
            host->answers.push_back(TModalResult::mrYes);  // the compression warning
        host->saveAnswers.push_back(Path("out.bck"));

        // While the run works, the page is locked, and a click in the list
        // (which re-evaluates the enabled states) leaves it locked.
        QStringList seen;
        // Called by the host while the component lets events through, so it sees the page in the
        // middle of the run. The check on seen limits it to the first call; otherwise the recorded
        // list would grow with every pump.
        host->onPump = [&] {
            if (!seen.isEmpty())
                return;
            Select(0);
            seen << Enabled({"AddFilesBitBtn", "AddWildCardsBitBtn", "DefaultSetBitBtn", "DeleteBitBtn", "ClearBitBtn",
                             "OpenSetBitBtn", "SaveSetBitBtn", "SaveSetAsBitBtn", "BackupBitBtn", "RestoreBitBtn",
                             "FileListBox1", "UpButton", "SortListCheckBox", "CancelBitBtn"})
                 << W<QPushButton>("CancelBitBtn")->text() << (W("ProgressBar1")->isHidden() ? "hidden" : "shown")
                 << (QApplication::overrideCursor() != nullptr ? QString::number(QApplication::overrideCursor()->shape())
                                                               : QStringLiteral("none"));
        };
        W<QPushButton>("BackupBitBtn")->click();

        QCOMPARE(seen, (QStringList{"AddFilesBitBtn=0 AddWildCardsBitBtn=0 DefaultSetBitBtn=0 DeleteBitBtn=0 "
                                    "ClearBitBtn=0 OpenSetBitBtn=0 SaveSetBitBtn=0 SaveSetAsBitBtn=0 BackupBitBtn=0 "
                                    "RestoreBitBtn=0 FileListBox1=0 UpButton=1 SortListCheckBox=1 CancelBitBtn=1",
                                    "&Cancel", "shown", QString::number(Qt::BusyCursor)}));
        const int rate = peer->Component().CompressionRate();
        // The rate is checked loosely, above 50 percent, and then put into the expected message,
        // so the text must still show the component's own figure.
        if (result == QLatin1String("<rate>")) {
            QVERIFY(rate > 50);
            result = QStringLiteral("Backup sucessful. Compression rate = %1 %").arg(rate);
        }
        QCOMPARE(host->Messages().constLast(), result);
        QCOMPARE(peer->Component().FilesDone, 1);
        QVERIFY(QFileInfo(Path("out.bck")).size() > 0);
        // The page is back as it was.
        QCOMPARE(W<QPushButton>("CancelBitBtn")->text(), QStringLiteral("&Close"));
        QVERIFY(W("ProgressBar1")->isHidden());
        QCOMPARE(W<QLabel>("Label1")->text(), QString());
        QVERIFY(W("BackupBitBtn")->isEnabled() && W("OpenSetBitBtn")->isEnabled() && W("FileListBox1")->isEnabled());
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }

    void cancelDuringARealRun()
    {
        WriteAll(Path("big.dbf"), QByteArray(300000, 'r'));
        AddWildcard(Path("*.dbf"));
        W<TRadioGroup>("CompressionLevelRadioGroup")->Item(3)->click();  // None: no warning
        host->saveAnswers.push_back(Path("out.bck"));
        // The click happens inside the run. Once the question has been recorded the message list
        // is no longer empty, so later pumps do not ask again.
        host->onPump = [&] {
            if (host->Messages().isEmpty()) {
                host->answers.push_back(TModalResult::mrYes);
                W<QPushButton>("CancelBitBtn")->click();
            }
        };
        W<QPushButton>("BackupBitBtn")->click();
        QCOMPARE(host->Messages(), (QStringList{QStringLiteral("Do you want to abort the Backup?"),
                                                QStringLiteral("Backup failed or aborted")}));
        // The division gives 18, about one pump per 16 KB of the 300,000 bytes. Fewer pumps than
        // that mean the run did not go through the whole file.
        QVERIFY(host->pumps < 300000 / 16384);  // it stopped early
        QCOMPARE(W<QPushButton>("CancelBitBtn")->text(), QStringLiteral("&Close"));
        QVERIFY(dialog->isVisible());
    }

    void closingByTheFrameDuringARunAsksToAbort_data()
    {
        QTest::addColumn<bool>("abort");
        QTest::newRow("Yes: aborted, then closed") << true;
        QTest::newRow("No: the run and the window go on") << false;
    }

    // Closes the window from inside a real run. The window must survive the call in both rows:
    // after Yes it goes once the run has wound up, after No both the backup and the window carry
    // on.
    void closingByTheFrameDuringARunAsksToAbort()
    {
        QFETCH(bool, abort);
        WriteAll(Path("big.dbf"), QByteArray(300000, 'r'));
        AddWildcard(Path("*.dbf"));
        W<TRadioGroup>("CompressionLevelRadioGroup")->Item(3)->click();
        host->saveAnswers.push_back(Path("out.bck"));
        bool stillOpen = false;
        host->onPump = [&] {
            // Acts on the first pump only, so close is called once and one answer is enough.
            if (host->pumps == 1) {
                host->answers.push_back(abort ? TModalResult::mrYes : TModalResult::mrNo);
                dialog->close();
                stillOpen = dialog->isVisible();
            }
        };
        W<QPushButton>("BackupBitBtn")->click();
        QVERIFY(stillOpen);  // not while the component runs
        const QString question = QStringLiteral("Do you want to abort the Backup?");
        if (abort) {
            // Once the run has ended the close goes on, with the save question
            // for the changed set (no answer: No); no result is left behind.
            QTRY_VERIFY(!dialog->isVisible());
            QCOMPARE(host->Messages(), (QStringList{question, QStringLiteral("Do you want to save changes?")}));
        } else {
            QCOMPARE(host->Messages().size(), 2);
            QCOMPARE(host->Messages().constFirst(), question);
            QVERIFY2(host->Messages().constLast().startsWith(QLatin1String("Backup sucessful.")),
                     qPrintable(host->Messages().constLast()));
            // A close that was wrongly left pending would only happen once events are handled, so
            // the test gives it 50 ms to show itself.
            QTest::qWait(50);
            QVERIFY(dialog->isVisible());
            QVERIFY(QFile::exists(Path("out.bck")));
        }
    }

    // --- the Restore page: browsing --------------------------------------------------

    void browsingStartsAtTheProgramsFolderAndListsFirstVolumesOnly()
    {
        WriteAll(Path("two.002"), "a continuation volume");
        WriteAll(Path("notes.txt"), "no archive");
        QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("sub")));
        WriteAll(Path("sub/three.bck"), "x");
        peer->RefreshArchives();
        QCOMPARE(ArchiveNames(), QStringList{"one.bck"});
        auto* drives = W<QComboBox>("DriveComboBox1");
        QVERIFY(drives->count() >= 1);
        // The drive entry is a path, so the program's folder has to begin with the one chosen.
        QVERIFY2(ProgramFolder().startsWith(drives->currentText()), qPrintable(drives->currentText()));
        auto* tree = W<QTreeView>("DirectoryListBox1");
        auto* model = qobject_cast<QFileSystemModel*>(tree->model());
        QCOMPARE(model->filePath(tree->currentIndex()), dir->path());

        // Another folder: its archives, none selected, Restore off, the
        // details of the archive shown last stay.
        SelectArchive(QStringLiteral("one.bck"));
        const QString title = W<QLineEdit>("ArchiveTitleEdit")->text();
        tree->setCurrentIndex(model->index(Path("sub")));
        QCOMPARE(ArchiveNames(), QStringList{"three.bck"});
        QVERIFY(W<QListWidget>("FileListBox1")->selectedItems().isEmpty());
        QVERIFY(!W("RestoreBitBtn")->isEnabled());
        QCOMPARE(W<QLineEdit>("ArchiveTitleEdit")->text(), title);
    }

    // A backup adds a file to the folder on show, and the list is read again at the end of the
    // run. The new name sorts first and moves one.bck from row 0 to row 1, so keeping the row
    // number would select the wrong archive. The selection must follow the name.
    void theListShowsTheArchiveABackupWroteIntoIt()
    {
        SelectArchive(QStringLiteral("one.bck"));
        WriteAll(Path("a.dbf"), "a");
        AddWildcard(Path("*.dbf"));
        W<TRadioGroup>("CompressionLevelRadioGroup")->Item(3)->click();
        host->saveAnswers.push_back(Path("new.bck"));
        W<QPushButton>("BackupBitBtn")->click();
        QCOMPARE(ArchiveNames(), (QStringList{"new.bck", "one.bck"}));
        QCOMPARE(QString::fromStdString(peer->SelectedArchive()), Path("one.bck"));  // kept, without a click
        QVERIFY(W("RestoreBitBtn")->isEnabled());
    }

    // The selected name stays the same while the file behind it changes. The details must be read
    // again, or the page would describe the archive that was just overwritten. The 100 bytes
    // written round to 0 KB.
    void anArchiveWrittenOverTheSelectedOneIsShownAnew()
    {
        WriteAll(Path("Ledger.dbf"), QByteArray(100, 'x'));
        AddWildcard(Path("*.dbf"));
        W<QLineEdit>("BackupTitleEdit")->setText(QStringLiteral("Fresh"));
        W<TRadioGroup>("CompressionLevelRadioGroup")->Item(3)->click();
        testutil::ArchiveBuilder("Old").end().writeTo(Path("same.bck").toStdString());
        SelectArchive(QStringLiteral("same.bck"));
        QCOMPARE(W<QLineEdit>("ArchiveTitleEdit")->text(), QStringLiteral("Old"));
        host->saveAnswers.push_back(Path("same.bck"));
        W<QPushButton>("BackupBitBtn")->click();
        QCOMPARE(W<QLineEdit>("ArchiveTitleEdit")->text(), QStringLiteral("Fresh"));
        QCOMPARE(W<QLineEdit>("ArchiveContentEdit")->text(), QStringLiteral("1 files, 0 KB total"));
    }

    // --- the Restore page: the catalogue ------------------------------------------------

    void anArchiveWithDetailsShowsTitleContentAndOneLinePerFile()
    {
        const std::int32_t morning = testutil::Dos(2021, 3, 4, 9, 15, 0);
        const std::int32_t afternoon = testutil::Dos(2022, 11, 30, 15, 45, 10);
        // The details list has one line per file: path, tab, packed DOS date, equals sign, size,
        // CR LF. The total is 100 + 2048 = 2148 bytes, or 2.1 KB, shown as 2 KB.
        testutil::ArchiveBuilder("Weekly")
            .totals(2148, 2)
            .details("/data/a.dbf\t" + std::to_string(morning) + "=100\r\n/data/b.dbf\t" + std::to_string(afternoon) +
                     "=2048\r\n")
            .file("/data/a.dbf", morning, testutil::Bytes(100, 'a'))
            .file("/data/b.dbf", afternoon, testutil::Bytes(2048, 'b'))
            .end()
            .writeTo(Path("weekly.bck").toStdString());
        SelectArchive(QStringLiteral("weekly.bck"));

        QCOMPARE(host->Messages(), QStringList{});
        QCOMPARE(W<QLineEdit>("ArchiveTitleEdit")->text(), QStringLiteral("Weekly"));
        QCOMPARE(W<QLineEdit>("ArchiveContentEdit")->text(), QStringLiteral("2 files, 2 KB total"));
        // The dialog shows dates in the system's short format, so the expected text is built from
        // the same locale instead of a fixed pattern.
        const QLocale locale = QLocale::system();
        QCOMPARE(MemoLines(),
                 (QStringList{"/data/a.dbf from " + locale.toString(QDate(2021, 3, 4), QLocale::ShortFormat) +
                                  ", 100 bytes",
                              "/data/b.dbf from " + locale.toString(QDate(2022, 11, 30), QLocale::ShortFormat) +
                                  ", 2048 bytes"}));
        QVERIFY(!MemoLines().join(QString()).contains(QLatin1String("15:45")));  // the date alone
        QVERIFY(W("RestoreBitBtn")->isEnabled());
        // The list was read with user input held back.
        QVERIFY(!host->pumpModes.empty());
        for (TPumpMode mode : host->pumpModes)
            QCOMPARE(mode, TPumpMode::pmNoUserInput);
    }

    // A missing list and a present but empty one look the same to the user: one notice line and no
    // error. Title and totals are still shown, with 3000 bytes as 2.9 KB, rounded to 3.
    void anArchiveWithoutDetailsShowsTheNotice_data()
    {
        QTest::addColumn<bool>("emptyList");
        QTest::newRow("no details list") << false;
        QTest::newRow("an empty details list") << true;
    }

    void anArchiveWithoutDetailsShowsTheNotice()
    {
        QFETCH(bool, emptyList);
        testutil::ArchiveBuilder archive("Plain");
        if (emptyList)
            archive.details("");
        archive.file("/data/a.dbf", testutil::Dos(2020, 1, 1, 0, 0, 0), testutil::Bytes(3000, 'a')).end();
        archive.writeTo(Path("plain.bck").toStdString());
        SelectArchive(QStringLiteral("plain.bck"));
        QCOMPARE(W<QLineEdit>("ArchiveTitleEdit")->text(), QStringLiteral("Plain"));
        QCOMPARE(W<QLineEdit>("ArchiveContentEdit")->text(), QStringLiteral("1 files, 3 KB total"));
        QCOMPARE(MemoLines(), QStringList{"No extended file information in this archive"});
        QCOMPARE(host->Messages(), QStringList{});
    }

    void anArchiveWithoutTitleShowsNothingButCanBeRestored()
    {
        // Another archive is shown first, so that the fields hold text which the untitled one has
        // to clear.
        testutil::ArchiveBuilder("Before").end().writeTo(Path("before.bck").toStdString());
        SelectArchive(QStringLiteral("before.bck"));
        testutil::ArchiveBuilder("")
            .details("/data/a.dbf\t" + std::to_string(testutil::Dos(2020, 1, 1, 0, 0, 0)) + "=1\r\n")
            .file("/data/a.dbf", testutil::Dos(2020, 1, 1, 0, 0, 0), testutil::Bytes(1, 'a'))
            .end()
            .writeTo(Path("untitled.bck").toStdString());
        SelectArchive(QStringLiteral("untitled.bck"));
        QCOMPARE(W<QLineEdit>("ArchiveTitleEdit")->text(), QString());
        QCOMPARE(W<QLineEdit>("ArchiveContentEdit")->text(), QString());
        // The list stays empty although the archive does contain a details line. An empty title
        // stops the display, not the restore.
        QCOMPARE(MemoLines(), QStringList{});
        QVERIFY(W("RestoreBitBtn")->isEnabled());
    }

    // Exact halves go to the even neighbour: 1,536 bytes are 1.5 KB and become 2, while 2,560
    // bytes are 2.5 KB and become 2 as well. 1,535 lies just below a half and becomes 1.
    void theTotalSizeInKilobytesRoundsHalfToEven_data()
    {
        QTest::addColumn<int>("totalSize");
        QTest::addColumn<QString>("content");
        QTest::newRow("512") << 512 << "7 files, 0 KB total";
        QTest::newRow("1,535") << 1535 << "7 files, 1 KB total";
        QTest::newRow("1,536") << 1536 << "7 files, 2 KB total";
        QTest::newRow("2,560") << 2560 << "7 files, 2 KB total";
        QTest::newRow("3,584") << 3584 << "7 files, 4 KB total";
    }

    void theTotalSizeInKilobytesRoundsHalfToEven()
    {
        QFETCH(int, totalSize);
        QFETCH(QString, content);
        testutil::ArchiveBuilder("Sizes").totals(totalSize, 7).end().writeTo(Path("sizes.bck").toStdString());
        SelectArchive(QStringLiteral("sizes.bck"));
        QCOMPARE(W<QLineEdit>("ArchiveContentEdit")->text(), content);
    }

    // The header says "2 GiB or more": the list's sizes give the total, and
    // without a list the line says what is known, never a wrapped number.
    void aTotalOfTwoGiBOrMoreComesFromTheList()
    {
        const std::string line = "/data/a.dbf\t" + std::to_string(testutil::Dos(2020, 1, 1, 0, 0, 0)) + "=3000000000\r\n";
        testutil::ArchiveBuilder("Large").totals(2147483647, 1).details(line).end().writeTo(Path("large.bck").toStdString());
        SelectArchive(QStringLiteral("large.bck"));
        // The text of the list counts towards the total along with the sizes in it. With a ten
        // digit date the line is 35 bytes, so 3,000,000,035 bytes give 2,929,688 KB. The sum must
        // be 64 bits wide, as it does not fit into 32 signed bits.
        const std::int64_t kb = (3000000000 + static_cast<std::int64_t>(line.size()) + 512) / 1024;
        QCOMPARE(W<QLineEdit>("ArchiveContentEdit")->text(), QStringLiteral("1 files, %1 KB total").arg(kb));

        testutil::ArchiveBuilder("No list").totals(2147483647, 1).end().writeTo(Path("nolist.bck").toStdString());
        SelectArchive(QStringLiteral("nolist.bck"));
        // 2,147,483,647 / 1024 is just under 2,097,152. The result is rounded down here because
        // the text promises a lower limit.
        QCOMPARE(W<QLineEdit>("ArchiveContentEdit")->text(), QStringLiteral("1 files, at least 2097151 KB total"));
    }

    // Paths may contain the characters that separate the fields, so a line has to be taken apart
    // from its end: the last equals sign comes before the size and the last tab before the date.
    // The date -1 marks a file whose time the DOS format cannot express.
    void aDetailsLineWhosePathHoldsEqualsOrTabShowsWhole()
    {
        const std::int32_t dos = testutil::Dos(2023, 6, 15, 12, 0, 0);
        const std::string date = QLocale::system().toString(QDate(2023, 6, 15), QLocale::ShortFormat).toStdString();
        testutil::ArchiveBuilder("Odd names")
            .details("/data/a=b.dbf\t" + std::to_string(dos) + "=5\r\n/data/tab\there=x.dbf\t" + std::to_string(dos) +
                     "=6\r\n/data/old.dbf\t-1=7\r\n")
            .end()
            .writeTo(Path("odd.bck").toStdString());
        SelectArchive(QStringLiteral("odd.bck"));
        QCOMPARE(host->Messages(), QStringList{});
        QCOMPARE(MemoLines(), (QStringList{QString::fromStdString("/data/a=b.dbf from " + date + ", 5 bytes"),
                                           QString::fromStdString("/data/tab\there=x.dbf from " + date + ", 6 bytes"),
                                           // a file dated outside 1980 to 2107
                                           QStringLiteral("/data/old.dbf from an unknown date, 7 bytes")}));
    }

    void anUnreadableArchiveIsReportedAndLeavesThePageUsable()
    {
        testutil::ArchiveBuilder("Readable")
            .details("/data/a.dbf\t" + std::to_string(testutil::Dos(2020, 1, 1, 0, 0, 0)) + "=1\r\n")
            .end()
            .writeTo(Path("good.bck").toStdString());
        testutil::ArchiveBuilder("Locked").end().writeTo(Path("locked.bck").toStdString());
        // A readable archive first, so the checks below can tell what is emptied on failure and
        // what is left over from before.
        SelectArchive(QStringLiteral("good.bck"));
        QCOMPARE(MemoLines().size(), 1);

        // Root opens anything: the selection is made without root's rights.
        QVERIFY(::chmod(QFile::encodeName(Path("locked.bck")).constData(), 0) == 0);
        // A temporary folder is open to its owner alone. Without this the changed user could not
        // even list it, and the test would fail at the folder instead of at the archive.
        QVERIFY(::chmod(QFile::encodeName(dir->path()).constData(), 0755) == 0);
        const bool root = ::geteuid() == 0;
        if (root)
            QVERIFY(::seteuid(65534) == 0);
        SelectArchive(QStringLiteral("locked.bck"));
        // The rights come back before anything is compared, because a failed comparison returns at
        // once and would leave the later tests running as the other user.
        if (root)
            QVERIFY(::seteuid(0) == 0);

        // The fixed text, and under it the file and the reason.
        QCOMPARE(host->Messages().size(), 1);
        QVERIFY2(host->Messages()[0].startsWith(QLatin1String("Cannot read archive\n")) &&
                     host->Messages()[0].contains(Path("locked.bck")) &&
                     host->Messages()[0].endsWith(QLatin1String("Permission denied")),
                 qPrintable(host->Messages()[0]));
        QCOMPARE(host->shown.back().type, TMsgDlgType::mtError);
        QCOMPARE(MemoLines(), QStringList{});                                     // emptied
        QCOMPARE(W<QLineEdit>("ArchiveTitleEdit")->text(), QStringLiteral("Readable"));  // the previous text
        QCOMPARE(W<QLineEdit>("ArchiveContentEdit")->text(), QStringLiteral("0 files, 0 KB total"));
        AssertPageUsable();
    }

    // The damage column holds either one of the words "header" and "marker", which the test turns
    // into broken bytes, or the text of a details list that is faulty in itself. The other columns
    // say what is still shown beside the error.
    void aDamagedArchiveShowsWhatCouldBeRead_data()
    {
        QTest::addColumn<QByteArray>("damage");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QStringList>("lines");
        const std::string good = std::to_string(testutil::Dos(2020, 1, 2, 3, 4, 6));
        const QString date = QLocale::system().toString(QDate(2020, 1, 2), QLocale::ShortFormat);
        QTest::newRow("header cut short") << QByteArray("header") << QStringList{"Invalid archive type"} << QString()
                                          << QString() << QStringList{};
        QTest::newRow("details list with a wrong marker")
            << QByteArray("marker") << QStringList{"Invalid archive type"} << "Damaged" << "2 files, 1 KB total"
            << QStringList{"No extended file information in this archive"};
        // Reading stops at the first bad line. The line before it stays on show, and the good one
        // after it is not reached.
        QTest::newRow("a date that is no number")
            << QByteArray::fromStdString("/data/a.dbf\t" + good + "=1\r\n/data/b.dbf\tabc=2\r\n/data/c.dbf\t" + good +
                                         "=3\r\n")
            << QStringList{"'abc' is not a valid integer value"} << "Damaged" << "2 files, 1 KB total"
            << QStringList{"/data/a.dbf from " + date + ", 1 bytes"};
        // Builds the packed date by hand: 40 years after 1980, month 13, day 1. It is a valid
        // number but not a date. Since it stands in the first line, no file is listed.
        QTest::newRow("no valid DOS date (month 13)")
            << QByteArray::fromStdString("/data/a.dbf\t" + std::to_string((40 << 25) | (13 << 21) | (1 << 16)) +
                                         "=1\r\n")
            << QStringList{"is not a valid DOS date and time"} << "Damaged" << "2 files, 1 KB total" << QStringList{};
        // The second line ends after its date, without equals sign and size. The complete line
        // before it is still shown.
        QTest::newRow("a line cut short") << QByteArray::fromStdString("/data/a.dbf\t" + good + "=1\r\n/data/b.dbf\t" + good)
                                          << QStringList{"is not path, tab"} << "Damaged" << "2 files, 1 KB total"
                                          << QStringList{"/data/a.dbf from " + date + ", 1 bytes"};
    }

    void aDamagedArchiveShowsWhatCouldBeRead()
    {
        QFETCH(QByteArray, damage);
        QFETCH(QStringList, messages);
        QFETCH(QString, title);
        QFETCH(QString, content);
        QFETCH(QStringList, lines);
        testutil::ArchiveBuilder archive("Damaged");
        archive.totals(1000, 2);
        // An entry with the name of the details list, but with the wrong two letters where its
        // data should begin. Title and totals come from the header and are not affected.
        if (damage == "marker")
            archive.entry("FILE:LIST", 0).raw(testutil::ByteBuilder().text("XX").i32(0).data());
        else if (damage != "header")
            archive.details(damage.toStdString());
        archive.end();
        testutil::Bytes bytes = archive.single();
        // Replaces the whole archive by a few bytes that end long before a header would, so not
        // even a title can be shown.
        if (damage == "header")
            bytes = testutil::ByteBuilder().i32(100).text("short").data();
        testutil::WriteFileBytes(Path("damaged.bck").toStdString(), bytes);
        SelectArchive(QStringLiteral("damaged.bck"));

        QCOMPARE(host->Messages().size(), messages.size());
        for (int i = 0; i < messages.size(); ++i)
            QVERIFY2(host->Messages()[i].contains(messages[i]), qPrintable(host->Messages()[i]));
        QCOMPARE(host->shown.back().type, TMsgDlgType::mtError);
        QCOMPARE(W<QLineEdit>("ArchiveTitleEdit")->text(), title);
        QCOMPARE(W<QLineEdit>("ArchiveContentEdit")->text(), content);
        QCOMPARE(MemoLines(), lines);
        AssertPageUsable();
    }

    // --- the Restore page: the other folder ---------------------------------------------

    void theFolderDialogStartsAtThePathAndCreatesANewFolder()
    {
        W<QRadioButton>("rbOtherPath")->click();
        const QString fresh = Path("new/deeper/folder");
        host->folderAnswers = {fresh, std::nullopt};
        W<QToolButton>("RestorePathButton")->click();
        QCOMPARE(host->Last(TKind::Folder)->text, ProgramFolder());  // an existing folder: the start
        QVERIFY(QFileInfo(fresh).isDir());                            // made with its parents
        QCOMPARE(W<QLineEdit>("EdPath")->text(), fresh);

        W<QLineEdit>("EdPath")->setText(Path("does/not/exist"));
        W<QToolButton>("RestorePathButton")->click();  // cancelled
        QCOMPARE(host->Last(TKind::Folder)->text, QString());  // no such folder: the dialog's default
        QCOMPARE(W<QLineEdit>("EdPath")->text(), Path("does/not/exist"));

        // A folder that cannot be made is passed over without a message.
        WriteAll(Path("file"), "in the way");
        // "file" is an ordinary file, so no folder can be created below it, whoever runs the test.
        host->folderAnswers = {Path("file/sub")};
        W<QToolButton>("RestorePathButton")->click();
        QCOMPARE(W<QLineEdit>("EdPath")->text(), Path("file/sub"));
        QCOMPARE(host->Messages(), QStringList{});
    }

    // --- the Restore page: restoring ----------------------------------------------------

    void theOriginalPathHandsAnEmptyTargetWhateverTheTick()
    {
        const QString stored = Path("orig/a.txt");
        testutil::ArchiveBuilder("Orig")
            .file(stored.toStdString(), testutil::Dos(2020, 5, 6, 7, 8, 10), testutil::Bytes(10, 'o'))
            .end()
            .writeTo(Path("orig.bck").toStdString());
        W<QRadioButton>("rbOtherPath")->click();
        W<QCheckBox>("CbFullPath")->setChecked(true);
        W<QLineEdit>("EdPath")->setText(Path("elsewhere"));
        W<QRadioButton>("rbOrigpath")->click();
        QVERIFY(!W("CbFullPath")->isEnabled() && W<QCheckBox>("CbFullPath")->isChecked());
        // Set to true beforehand, so that finding it false afterwards shows the restore wrote it
        // and did not take it from the ticked box.
        peer->Component().RestoreFullPath = true;
        SelectArchive(QStringLiteral("orig.bck"));
        // Writing to the stored places needs a confirmation. The folder orig does not exist yet,
        // so the question can say that no file would be replaced.
        host->answers.push_back(TModalResult::mrYes);  // the question before the stored places
        W<QPushButton>("RestoreBitBtn")->click();

        QCOMPARE(host->Messages(), (QStringList{"Restore 1 file to the places they were backed up from?\n"
                                                "No existing file would be replaced.",
                                                "Restore successfully finished, 1 files of 1 restored"}));
        QVERIFY(!peer->Component().RestoreFullPath);
        QCOMPARE(ReadAll(stored), QByteArray(10, 'o'));
        QVERIFY(!QFileInfo::exists(Path("elsewhere")));
    }

    // Blanks and control characters count as no path. Taken literally they would either name an
    // odd folder or fall back to the original places, so the checks also make sure that src was
    // not created.
    void aBlankPathIsRefused_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("empty") << QString();
        QTest::newRow("blanks") << "   ";
        QTest::newRow("blanks and control characters") << " \t \r ";
    }

    void aBlankPathIsRefused()
    {
        QFETCH(QString, path);
        testutil::ArchiveBuilder("A")
            .file(Path("src/a.txt").toStdString(), testutil::Dos(2020, 1, 1, 0, 0, 0), testutil::Bytes(1, 'a'))
            .end()
            .writeTo(Path("a.bck").toStdString());
        SelectArchive(QStringLiteral("a.bck"));
        W<QRadioButton>("rbOtherPath")->click();
        W<QLineEdit>("EdPath")->setText(path);
        W<QPushButton>("RestoreBitBtn")->click();
        QCOMPARE(host->Messages(), QStringList{"Please enter a target path"});
        QCOMPARE(host->shown.back().type, TMsgDlgType::mtCustom);
        QVERIFY(!QFileInfo::exists(Path("src")));
        QCOMPARE(host->pumps, 0);  // nothing ran
        QVERIFY(W("ProgressBar1")->isHidden());
        QVERIFY(W("RestoreBitBtn")->isEnabled());
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }

    // Restores five archived files into a folder that already holds two of them, and watches the
    // page from inside the run. Existing files must keep their content, the result counts only
    // those written, and the page returns to its earlier state.
    void aRealRestoreInNoOverwriteMode()
    {
        // Five files; two of them are in the target folder already.
        testutil::ArchiveBuilder archive("Five");
        archive.details("");
        for (int i = 1; i <= 5; ++i)
            archive.file(Path("src/f%1.txt").arg(i).toStdString(), testutil::Dos(2020, 1, i, 0, 0, 0),
                         testutil::RecordBytes(20000 + i, i));
        archive.end().writeTo(Path("five.bck").toStdString());
        const QString target = Path("target");
        QVERIFY(QDir().mkpath(target));
        WriteAll(target + "/f2.txt", "mine");
        WriteAll(target + "/f4.txt", "mine too");

        SelectArchive(QStringLiteral("five.bck"));
        W<TRadioGroup>("rgRestoreMode")->Item(1)->click();  // No Overwrite
        W<QRadioButton>("rbOtherPath")->click();
        W<QLineEdit>("EdPath")->setText(target);
        // Without an entry Start Backup would be off anyway, and seeing it off during the restore
        // would prove nothing.
        AddWildcard(QStringLiteral("x"));  // Start Backup would be available
        QVERIFY(W("BackupBitBtn")->isEnabled());

        QStringList seen;
        host->onPump = [&] {
            if (!seen.isEmpty())
                return;
            // Only the button of the page that runs turns into Cancel; the one on the Backup page
            // keeps its Close text.
            seen << Enabled({"RestoreBitBtn", "RestorePathButton", "BackupBitBtn", "FileListBox1", "CancelRestoreBitBtn",
                             "rgRestoreMode", "EdPath"})
                 << W<QPushButton>("CancelRestoreBitBtn")->text() << W<QPushButton>("CancelBitBtn")->text()
                 << (W("ProgressBar1")->isHidden() ? "hidden" : "shown")
                 << (QApplication::overrideCursor() != nullptr ? QString::number(QApplication::overrideCursor()->shape())
                                                               : QStringLiteral("none"));
            peer->UpdateControls();  // a re-evaluation during the run keeps the locks
            seen << Enabled({"RestoreBitBtn", "RestorePathButton", "BackupBitBtn"});
        };
        // Selecting the archive may have pumped with user input held back. Those records are
        // dropped, so the check below covers the restore alone.
        host->pumpModes.clear();
        bool barShownAtResult = false;
        // Looks at the progress bar at the moment a message is shown, which cannot be checked
        // after the click has returned.
        host->onShow = [&](const TScriptedDialogHost::TShown&) { barShownAtResult = !W("ProgressBar1")->isHidden(); };
        W<QPushButton>("RestoreBitBtn")->click();

        QCOMPARE(seen, (QStringList{"RestoreBitBtn=0 RestorePathButton=0 BackupBitBtn=0 FileListBox1=0 "
                                    "CancelRestoreBitBtn=1 rgRestoreMode=1 EdPath=1",
                                    "&Cancel", "&Close", "shown", QString::number(Qt::BusyCursor),
                                    "RestoreBitBtn=0 RestorePathButton=0 BackupBitBtn=0"}));
        QCOMPARE(host->Messages(), QStringList{"Restore successfully finished, 3 files of 5 restored"});
        QVERIFY(barShownAtResult);  // the bar goes only after the result
        for (TPumpMode mode : host->pumpModes)
            QCOMPARE(mode, TPumpMode::pmAll);  // a run handles clicks (Cancel) as they come
        QCOMPARE(ReadAll(target + "/f2.txt"), QByteArray("mine"));
        QCOMPARE(ReadAll(target + "/f4.txt"), QByteArray("mine too"));
        // f2 and f4 kept their own short text, checked above; these three come from the archive
        // and must match byte for byte.
        for (int i : {1, 3, 5}) {
            const testutil::Bytes expected = testutil::RecordBytes(20000 + i, i);
            QCOMPARE(ReadAll(target + QStringLiteral("/f%1.txt").arg(i)),
                     QByteArray(reinterpret_cast<const char*>(expected.data()), qsizetype(expected.size())));
        }
        QCOMPARE(peer->Component().RestoreMode, rmNoOverwrite);
        QVERIFY(!peer->Component().RestoreFullPath);
        // The page is back as it was.
        QCOMPARE(W<QPushButton>("CancelRestoreBitBtn")->text(), QStringLiteral("&Close"));
        QVERIFY(W("ProgressBar1")->isHidden());
        QCOMPARE(W<QLabel>("Label1")->text(), QString());
        QVERIFY(W("RestoreBitBtn")->isEnabled() && W("RestorePathButton")->isEnabled() &&
                W("BackupBitBtn")->isEnabled() && W("FileListBox1")->isEnabled());
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }

    // With the tick set, the stored path is put below the target without its leading slash:
    // /srv/data/sub/a.txt goes to t/srv/data/sub/a.txt. The folder t and those below it are
    // created on the way.
    void restoreFullPathKeepsTheFoldersBelowTheTarget()
    {
        testutil::ArchiveBuilder("Full")
            .file("/srv/data/sub/a.txt", testutil::Dos(2020, 1, 1, 0, 0, 0), testutil::Bytes(5, 'f'))
            .end()
            .writeTo(Path("full.bck").toStdString());
        SelectArchive(QStringLiteral("full.bck"));
        W<QRadioButton>("rbOtherPath")->click();
        W<QCheckBox>("CbFullPath")->setChecked(true);
        W<QLineEdit>("EdPath")->setText(Path("t"));
        W<QPushButton>("RestoreBitBtn")->click();
        QCOMPARE(host->Messages(), QStringList{"Restore successfully finished, 1 files of 1 restored"});
        QVERIFY(peer->Component().RestoreFullPath);
        QCOMPARE(ReadAll(Path("t/srv/data/sub/a.txt")), QByteArray(5, 'f'));
    }

    // Stops a restore in the middle of its only file. The half-written file must be gone from the
    // target afterwards, since it could be taken for a complete one.
    void abortDuringARestore()
    {
        testutil::ArchiveBuilder("Big", clNone)
            .file(Path("src/big.dat").toStdString(), testutil::Dos(2020, 1, 1, 0, 0, 0), testutil::RandomBytes(300000))
            .end()
            .writeTo(Path("big.bck").toStdString());
        SelectArchive(QStringLiteral("big.bck"));
        W<QRadioButton>("rbOtherPath")->click();
        W<QLineEdit>("EdPath")->setText(Path("target"));
        // Reset so that pumps made while the archive was selected do not count towards the limit
        // of 18 checked below.
        host->pumps = 0;
        host->onPump = [&] {
            if (host->Messages().isEmpty()) {
                host->answers.push_back(TModalResult::mrYes);
                W<QPushButton>("CancelRestoreBitBtn")->click();
            }
        };
        W<QPushButton>("RestoreBitBtn")->click();
        QCOMPARE(host->Messages(), (QStringList{"Do you want to abort the Backup?", "Restore failed or user has canceled"}));
        QVERIFY(host->pumps < 300000 / 16384);  // it stopped early
        QCOMPARE(W<QPushButton>("CancelRestoreBitBtn")->text(), QStringLiteral("&Close"));
        QVERIFY(testutil::FilesBelow(Path("target").toStdString()).empty());  // nothing half-written
        QVERIFY(dialog->isVisible());
        QVERIFY(W("RestoreBitBtn")->isEnabled());
    }

    // The answer is an index into the choices offered, OK, Browse and Cancel, so 0 goes on and 2
    // gives up.
    void aSpannedArchiveAsksForTheNextDisk_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("result");
        QTest::newRow("OK") << 0 << "Restore successfully finished, 1 files of 1 restored";
        QTest::newRow("Cancel") << 2 << "Restore failed or user has canceled";
    }

    void aSpannedArchiveAsksForTheNextDisk()
    {
        QFETCH(int, answer);
        QFETCH(QString, result);
        const testutil::Bytes data = testutil::RecordBytes(50000, 7);
        testutil::ArchiveBuilder("Spanned")
            .file(Path("src/span.dat").toStdString(), testutil::Dos(2020, 1, 1, 0, 0, 0), data, {2})
            .end()
            .writeTo(Path("span.bck").toStdString());
        // Makes sure that the archive really was split. Otherwise the restore would find
        // everything in the first volume and never ask.
        QVERIFY(QFile::exists(Path("span.002")));
        peer->RefreshArchives();
        QCOMPARE(ArchiveNames(), (QStringList{"one.bck", "span.bck"}));  // chosen by its first volume
        SelectArchive(QStringLiteral("span.bck"));
        W<QRadioButton>("rbOtherPath")->click();
        W<QLineEdit>("EdPath")->setText(Path("target"));
        host->choiceAnswers.push_back(answer);
        W<QPushButton>("RestoreBitBtn")->click();
        // The question is the first thing shown and names the missing volume and the folder it is
        // looked for in. It is recorded apart from the messages, which hold just the result.
        QCOMPARE(host->shown.front().text, "Please insert disk 2 and click OK to continue\nThe file wanted: span.002\n"
                                           "In the folder: " + dir->path());
        QCOMPARE(host->shown.front().choices, (QStringList{"OK", "&Browse...", "Cancel"}));
        QCOMPARE(host->Messages(), QStringList{result});
        if (answer == 0)
            QCOMPARE(ReadAll(Path("target/span.dat")),
                     QByteArray(reinterpret_cast<const char*>(data.data()), qsizetype(data.size())));
        else
            QVERIFY(!QFile::exists(Path("target/span.dat")));
    }

    void anErrorOutOfTheRestoreCleansThePageUp()
    {
        // An archive whose header is cut short cannot be read: Restore raises
        // its error instead of returning.
        testutil::WriteFileBytes(Path("cut.bck").toStdString(), testutil::ByteBuilder().i32(100).text("cut").data());
        SelectArchive(QStringLiteral("cut.bck"));
        W<QRadioButton>("rbOtherPath")->click();
        W<QLineEdit>("EdPath")->setText(Path("target"));
        // Selecting the broken archive has already reported an error. It is removed so that the
        // comparison below sees what the restore itself reports.
        host->shown.clear();
        W<QPushButton>("RestoreBitBtn")->click();
        // The error, the file and the reason under it; no result message.
        QCOMPARE(host->Messages(),
                 QStringList{"Cannot read archive\n" + Path("cut.bck") + ": the archive header is cut short or damaged"});
        QCOMPARE(host->shown.back().type, TMsgDlgType::mtError);
        // The error leaves the run early, so the clean-up must not depend on a normal return.
        // Buttons, bar, list, cursor and busy flag are checked one by one.
        QCOMPARE(W<QPushButton>("CancelRestoreBitBtn")->text(), QStringLiteral("&Close"));
        QVERIFY(W("ProgressBar1")->isHidden());
        QVERIFY(W("RestoreBitBtn")->isEnabled() && W("RestorePathButton")->isEnabled());
        QVERIFY(W("FileListBox1")->isEnabled());
        QVERIFY(QApplication::overrideCursor() == nullptr);
        QVERIFY(!peer->Component().Busy());
    }

    // --- closing ---------------------------------------------------------------------------

    void closingByTheFrameAsksTheSaveQuestion_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("the frame") << "frame";
        QTest::newRow("the Close button") << "button";
    }

    void closingByTheFrameAsksTheSaveQuestion()
    {
        QFETCH(QString, how);
        const auto closeDialog = [&] {
            if (how == QLatin1String("frame"))
                dialog->close();
            else
                W<QPushButton>("CancelBitBtn")->click();
        };
        const QString question = QStringLiteral("Do you want to save changes?");

        // A set whose file cannot be written: Yes, the save fails, the dialog stays.
        OpenSet(Path("no/such/folder/s.bfs"));
        AddWildcard(QStringLiteral("a"));
        host->answers = {TModalResult::mrYes};
        closeDialog();
        QVERIFY(dialog->isVisible());
        QCOMPARE(host->Messages().size(), 2);
        QCOMPARE(host->Messages().constFirst(), question);
        QVERIFY2(host->Messages().constLast().contains(QLatin1String("s.bfs")), qPrintable(host->Messages().constLast()));
        QVERIFY(peer->Modified());

        // A set without a file: Yes, then the save dialog is cancelled: it stays.
        W<QPushButton>("ClearBitBtn")->click();  // No to its own question
        AddWildcard(QStringLiteral("b"));
        // Forgets the messages and dialogs of the first part, including the question from Clear,
        // so that the counts below start from zero.
        host->shown.clear();
        host->answers = {TModalResult::mrYes};
        closeDialog();
        QVERIFY(dialog->isVisible());
        QCOMPARE(host->Messages(), QStringList{question});
        QCOMPARE(host->Count(TKind::SaveFile), 1);

        // Yes and a save that works: closed, the set written.
        host->answers = {TModalResult::mrYes};
        host->saveAnswers = {Path("saved.bfs")};
        closeDialog();
        QVERIFY(!dialog->isVisible());
        QVERIFY(ReadAll(Path("saved.bfs")).endsWith("[Files]\r\n0=b\r\n"));
    }

    // Reading a long catalogue handles events in between, so a close can arrive halfway. The
    // window must wait until the read is done, because the reading code still fills its controls.
    void closingDuringACatalogueReadWaitsForIt()
    {
        // A details list of several chunks: the read pumps between them.
        std::string text;
        // Lines of roughly 30 to 36 bytes up to 100,000 bytes give more than 2,700 entries, well
        // above the 1,000 checked below.
        for (int i = 0; text.size() < 100000; ++i)
            text += "/data/file" + std::to_string(i) + ".dbf\t" + std::to_string(testutil::Dos(2020, 1, 1, 0, 0, 0)) +
                    "=" + std::to_string(i) + "\r\n";
        testutil::ArchiveBuilder("Long", clNone).details(text).end().writeTo(Path("long.bck").toStdString());
        bool openDuringRead = false;
        host->onPump = [&] {
            if (host->pumps == 1) {
                dialog->close();
                openDuringRead = dialog->isVisible();
            }
        };
        SelectArchive(QStringLiteral("long.bck"));
        QVERIFY(openDuringRead);
        QVERIFY(MemoLines().size() > 1000);  // the list was read whole
        // The delayed close is carried out by the event loop after the read, so it is waited for.
        QTRY_VERIFY(!dialog->isVisible());
    }

    void anErrorOutOfTheRunRestoresThePage()
    {
        // An archive name that stands for a folder is refused before anything is written.
        {
            // The extra block ends the life of the QFile, which writes its buffer out and closes
            // it before the backup reads the file.
            QFile file(Path("a.dbf"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write("data") == 4);
        }
        // A folder takes the name the archive is to have, so the run fails with an error instead
        // of returning a result. The single message expected is that error, without a "failed or
        // aborted" line after it.
        QVERIFY(QDir().mkpath(Path("out.bck")));
        AddWildcard(Path("*.dbf"));
        W<TRadioGroup>("CompressionLevelRadioGroup")->Item(3)->click();
        host->saveAnswers.push_back(Path("out.bck"));
        W<QPushButton>("BackupBitBtn")->click();
        QCOMPARE(host->Messages().size(), 1);
        QVERIFY2(host->Messages().constFirst().contains(QLatin1String("out.bck")), qPrintable(host->Messages().constFirst()));
        QCOMPARE(host->shown.back().type, TMsgDlgType::mtError);
        QCOMPARE(W<QPushButton>("CancelBitBtn")->text(), QStringLiteral("&Close"));
        QVERIFY(W("ProgressBar1")->isHidden());
        QVERIFY(W("BackupBitBtn")->isEnabled() && W("AddFilesBitBtn")->isEnabled() && W("FileListBox1")->isEnabled());
        QVERIFY(QApplication::overrideCursor() == nullptr);
        QVERIFY(!peer->Component().Busy());
    }
};

// Creates the application object and runs the slots of the class. The .moc include after it is
// needed because the Q_OBJECT class is declared in this .cpp file; without it the class has no
// meta-object code to link.
QTEST_MAIN(TBackupDialogTest)
#include "dialog_test.moc"
