// Context help driven as a user would: mouse messages through the dialog's
// window, keys, the "What's this?" menu, with a help engine that records its
// calls instead of showing anything.
#include "Main.h"
#include "backup_dialog_peer.h"
#include "help/help_cursor.h"
#include "help/help_file.h"
#include "help/help_numbers.h"
#include "override_cursor.h"
#include "radio_group.h"
#include "recording_help_engine.h"
#include "scripted_dialog_host.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWindow>
#include <QtTest>

#include <memory>
#include <set>

using namespace backup;
using TKind = TScriptedDialogHost::TKind;

namespace {

// The executable's path with ".hlp": where the dialog looks for its help.
QString ExpectedHelpFile()
{
    // Only the last suffix is replaced: help_test.exe gives help_test.hlp, a.b.exe gives a.b.hlp.
    // A name without a dot just gets ".hlp" added.
    const QFileInfo exe(QCoreApplication::applicationFilePath());
    return exe.path() + QLatin1Char('/') + exe.completeBaseName() + QStringLiteral(".hlp");
}

// The shape on top of Qt's stack of override cursors. An empty stack reads as the arrow, so tests
// can compare shapes without handling null; cleanup looks at the stack itself, because an arrow
// pushed there would look the same here.
Qt::CursorShape ScreenCursor()
{
    const QCursor* top = QGuiApplication::overrideCursor();
    return top == nullptr ? Qt::ArrowCursor : top->shape();
}

// Pop-ups stack up in Qt, and closing one can bring the one beneath it forward, so this goes on
// until none is active.
void CloseMenus()
{
    while (QWidget* popup = QApplication::activePopupWidget())
        popup->close();
}

}  // namespace

// Each test, and each row of a test with data, gets a new folder, host, dialog and peer from init
// and loses them in cleanup. Tests act on the dialog through the helpers below, then compare the
// recording engine's log, one string per call in the order of the calls, with what the user should
// have been shown.
class TContextHelpTest : public QObject {
    Q_OBJECT

private:
    // Declared in order of dependence: the dialog is given the folder's path and a bare pointer to
    // the host, and the peer is built on the dialog. cleanup drops them in the reverse order.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<TScriptedDialogHost> host;
    std::unique_ptr<TBackupDialog> dialog;
    std::unique_ptr<TBackupDialogTestPeer> peer;
    // One engine serves all tests. The dialog gets its address, so it has to outlive every dialog;
    // init empties its list of calls.
    TRecordingHelpEngine help;

    // Finds a control by object name and type at any depth below the dialog. A control of that
    // name but another type counts as missing. The result is never null, so callers use it
    // unchecked.
    template <class T = QWidget>
    T* W(const char* name)
    {
        T* w = dialog->findChild<T*>(QString::fromLatin1(name));
        // QVERIFY returns without a value and cannot be used in a function that returns a pointer,
        // so a wrong name ends the program here.
        if (w == nullptr)
            qFatal("no control named %s", name);
        return w;
    }
    QMenu* Menu() { return W<QMenu>("WhatsThisPopupmenu"); }
    // Help mode is read from the button's checked state, the same thing the user sees.
    bool HelpMode() { return W<QToolButton>("BtnContexthelp")->isChecked(); }
    // A null point stands for the control's centre. As (0, 0) is null, the top left corner itself
    // cannot be asked for; (3, 3) is the usual way to hit a control's own area near it.
    QPoint InWindow(QWidget* w, QPoint p) { return w->mapTo(dialog.get(), p.isNull() ? w->rect().center() : p); }
    // Mouse messages go to the dialog's window, as the platform sends them.
    void Click(QWidget* w, Qt::MouseButton button = Qt::LeftButton, QPoint p = {})
    {
        // Qt looks for the control under the point by itself, so the target has to be visible and
        // uncovered, its page in front, or the click lands on something else.
        QTest::mouseClick(dialog->windowHandle(), button, {}, InWindow(w, p));
    }
    // A release with no press before it: "What's this?" is expected on the release of the right
    // button alone.
    void Release(QWidget* w, Qt::MouseButton button, QPoint p = {})
    {
        QTest::mouseRelease(dialog->windowHandle(), button, {}, InWindow(w, p));
    }
    // The key goes to the window, and Qt hands it on to the control with the focus, if there is
    // one.
    void Key(Qt::Key key) { QTest::keyClick(dialog->windowHandle(), key); }
    void EnterHelpMode()
    {
        // The button toggles, so this must be called with help mode off; a second call would end
        // it. A failed check leaves only this helper: the test is marked as failed but runs on.
        Click(W("BtnContexthelp"));
        QVERIFY(HelpMode());
    }
    void ShowPage(const char* page) { W<QTabWidget>("PageControl1")->setCurrentWidget(W(page)); }
    void AddEntry(const QString& entry)
    {
        // The answer is queued first, because click() runs the button's handler before it returns
        // and the question comes up within it.
        host->inputAnswers.push_back(entry);
        W<QPushButton>("AddWildCardsBitBtn")->click();
    }
    // Chooses "What's this?" in the open menu.
    void ChooseWhatsThis()
    {
        QMenu* menu = Menu();
        QVERIFY(menu->isVisible());
        // The position is in the menu's own coordinates. "What's this?" is taken to be the first
        // action, which rightButtonReleaseOffersWhatsThis checks by its text.
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(menu->actions().constFirst()).center());
        QVERIFY(!menu->isVisible());
    }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        host = std::make_unique<TScriptedDialogHost>();
        dialog = std::make_unique<TBackupDialog>(host.get(), dir->path().toStdString());
        peer = std::make_unique<TBackupDialogTestPeer>(*dialog);
        help.calls.clear();
        // Help() hands out a reference to the dialog's engine pointer. It is replaced before the
        // window is shown, so that no call can go to another engine.
        peer->Help() = &help;
        dialog->show();
        dialog->activateWindow();
        // Focus and F1 need an active window, and the dialog takes clicks for help only while it
        // is active, so a test begun earlier could fail by chance.
        QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
    }

    void cleanup()
    {
        // An open pop-up would take the next test's mouse and keys, and the menu is a child of the
        // dialog that is destroyed below.
        CloseMenus();
        peer.reset();
        dialog.reset();
        host.reset();
        dir.reset();
        // Help mode leaves no cursor behind; one left is cleared, so the next test starts clean.
        const bool clean = QGuiApplication::overrideCursor() == nullptr;
        // Each restore pops one cursor, so a deeper stack takes several.
        while (QGuiApplication::overrideCursor() != nullptr)
            QGuiApplication::restoreOverrideCursor();
        // Checked last, because a failing QVERIFY returns at once and would skip the clearing
        // above.
        QVERIFY(clean);
    }

    // --- help mode ----------------------------------------------------------

    void helpModePressShowsTheNumberOfEachControl_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QPoint>("point");  // (0, 0): the control's centre
        QTest::addColumn<int>("number");
        const QPoint free(3, 3);  // a page's or panel's own area, outside its children
        // Names the columns in one place; the name of each row tells where its number is expected
        // to come from.
        const auto row = [](const char* name, const char* control, const char* page, QPoint point, int number) {
            QTest::newRow(name) << control << page << point << number;
        };
        row("Backup page", "BackupTabSheet", "BackupTabSheet", free, 1);
        row("Move Down: no number, climbs to the page", "DownButton", "BackupTabSheet", {}, 1);
        row("tab strip", "tab strip", "BackupTabSheet", {}, 2);
        row("Move Up: its Tag", "UpButton", "BackupTabSheet", {}, 10010);
        row("entry list", "FileListBox", "BackupTabSheet", {}, 10030);
        row("Add Files", "AddFilesBitBtn", "BackupTabSheet", {}, 10040);
        row("Add Wildcards", "AddWildCardsBitBtn", "BackupTabSheet", {}, 10050);
        // Qt delivers no mouse events to a disabled control, so the rows for disabled ones hold
        // only if help mode takes the press at the window, before it is handed to a control.
        row("Clear, disabled", "ClearBitBtn", "BackupTabSheet", {}, 10060);
        row("Open Set", "OpenSetBitBtn", "BackupTabSheet", {}, 10070);
        row("Save Set, disabled", "SaveSetBitBtn", "BackupTabSheet", {}, 10080);
        row("Start Backup, disabled", "BackupBitBtn", "BackupTabSheet", {}, 10090);
        row("Close", "CancelBitBtn", "BackupTabSheet", {}, 10100);
        row("Options group", "OptionsGroupBox", "BackupTabSheet", free, 10120);
        // The climb ends at the first number found: the label gives 0, the group around it 10120,
        // and the page's 1 is not reached.
        row("label Backup Title: climbs to the group", "BackupTitleLabel", "BackupTabSheet", {}, 10120);
        row("label Backup Set: climbs to the group", "BackupSetLabel", "BackupTabSheet", {}, 10120);
        row("Save File Details", "CbSaveFileID", "BackupTabSheet", {}, 10130);
        row("Backup Mode group", "BackupModeRadioGroup", "BackupTabSheet", free, 10140);
        // A press on a single radio button asks for the number of its group, the same as a press
        // on the group's free area.
        row("Backup Mode item", "BackupModeIncremental", "BackupTabSheet", {}, 10140);
        row("Compression level group", "CompressionLevelRadioGroup", "BackupTabSheet", free, 10150);
        row("Compression level item", "CompressionNone", "BackupTabSheet", {}, 10150);
        row("Backup Set edit", "BackupSetEdit", "BackupTabSheet", {}, 10160);
        row("Backup Title edit", "BackupTitleEdit", "BackupTabSheet", {}, 10170);
        row("Save Set As, disabled", "SaveSetAsBitBtn", "BackupTabSheet", {}, 10180);
        row("Delete, disabled", "DeleteBitBtn", "BackupTabSheet", {}, 10190);
        row("Create Default Set", "DefaultSetBitBtn", "BackupTabSheet", {}, 10200);
        row("Sort List", "SortListCheckBox", "BackupTabSheet", {}, 10210);
        row("Restore page", "RestoreTabSheet", "RestoreTabSheet", free, 10220);
        row("label Archive title: climbs to the page", "Label3", "RestoreTabSheet", {}, 10220);
        row("label Content: climbs to the page", "Label4", "RestoreTabSheet", {}, 10220);
        row("archive list", "FileListBox1", "RestoreTabSheet", {}, 10230);
        row("drive box", "DriveComboBox1", "RestoreTabSheet", {}, 10240);
        row("folder list", "DirectoryListBox1", "RestoreTabSheet", {}, 10250);
        row("content line", "ArchiveContentEdit", "RestoreTabSheet", {}, 10260);
        row("Restore mode group", "rgRestoreMode", "RestoreTabSheet", free, 10270);
        row("Restore mode item", "RestoreModeExistingNewer", "RestoreTabSheet", {}, 10270);
        row("Restore path group", "gbRestorepath", "RestoreTabSheet", free, 10280);
        row("browse button, disabled: its Tag", "RestorePathButton", "RestoreTabSheet", {}, 10290);
        row("Original path", "rbOrigpath", "RestoreTabSheet", {}, 10300);
        row("Other path", "rbOtherPath", "RestoreTabSheet", {}, 10310);
        row("path edit, disabled", "EdPath", "RestoreTabSheet", {}, 10320);
        row("Restore full path, disabled", "CbFullPath", "RestoreTabSheet", {}, 10330);
        row("archive title", "ArchiveTitleEdit", "RestoreTabSheet", {}, 10340);
        row("details memo", "MeFiles", "RestoreTabSheet", {}, 10350);
        row("Restore, disabled", "RestoreBitBtn", "RestoreTabSheet", {}, 10360);
        row("Close of the Restore page", "CancelRestoreBitBtn", "RestoreTabSheet", {}, 10370);
        row("status panel", "Panel1", "BackupTabSheet", free, 10380);
        row("status label: climbs to the panel", "Label1", "BackupTabSheet", {}, 10380);
        row("progress bar", "ProgressBar1", "BackupTabSheet", {}, 10390);
        row("help contents button: its Tag", "BtnHelpTOC", "BackupTabSheet", {}, 10460);
        row("tool bar", "ToolBarPanel", "BackupTabSheet", free, 10480);
    }

    void helpModePressShowsTheNumberOfEachControl()
    {
        QFETCH(QString, control);
        QFETCH(QString, page);
        QFETCH(QPoint, point);
        QFETCH(int, number);
        // A click finds only what is visible, so the control's page comes to the front before its
        // position is worked out.
        ShowPage(page.toLatin1().constData());
        W("ProgressBar1")->show();  // hidden between runs
        QWidget* target = nullptr;
        // The strip belongs to the tab widget and is fetched from it, not looked up by name. The
        // point is the middle of the first tab, since the middle of the whole strip need not lie
        // on a tab.
        if (control == QLatin1String("tab strip")) {
            QTabBar* tabs = W<QTabWidget>("PageControl1")->tabBar();
            target = tabs;
            point = tabs->tabRect(0).center();
        } else {
            target = W(control.toLatin1().constData());
        }
        EnterHelpMode();

        Click(target, Qt::LeftButton, point);
        // The position has to come before the pop-up it is meant for. A single press makes exactly
        // these two calls.
        QCOMPARE(help.Log(), (QStringList{"position", QStringLiteral("popup %1").arg(number)}));
        // The engine gets screen coordinates. A null point is resolved to the centre just as
        // InWindow does for the click, so both name the same spot.
        QCOMPARE(help.calls[0].point, target->mapToGlobal(point.isNull() ? target->rect().center() : point));
        QCOMPARE(help.calls[1].helpFile, ExpectedHelpFile());
        QVERIFY(HelpMode());
    }

    void helpModePressOperatesNothingAndStaysOn()
    {
        // An entry in the list enables Start Backup. Without it the button would be dead anyway,
        // and the press below would prove nothing.
        AddEntry(QStringLiteral("/srv/data/*.dbf"));
        QVERIFY(W("BackupBitBtn")->isEnabled());
        W("FileListBox")->setFocus();
        // Counted now, because adding the entry has already gone through the host; only what is
        // shown after this point matters.
        const std::size_t shown = host->shown.size();
        EnterHelpMode();

        Click(W("BackupBitBtn"));
        Click(W("AddFilesBitBtn"));
        Click(W("SortListCheckBox"));
        QCOMPARE(help.Log(), (QStringList{"position", "popup 10090", "position", "popup 10040", "position", "popup 10210"}));
        QCOMPARE(host->shown.size(), shown);  // no compression warning, no file dialog
        QVERIFY(!W<QCheckBox>("SortListCheckBox")->isChecked());
        QCOMPARE(QApplication::focusWidget(), W("FileListBox"));  // nor does a press focus
        QVERIFY(HelpMode());
        QVERIFY(!peer->Component().Busy());
    }

    void aLabelWithAFocusControlTakesThatControlsNumber_data()
    {
        QTest::addColumn<QString>("focusControl");
        QTest::addColumn<int>("number");
        // The two outcomes of asking the focus control: a number of its own is used as it is, a 0
        // sends the search back to the label's surroundings.
        QTest::newRow("the edit's number") << "BackupTitleEdit" << 10170;
        // 0 from the focus control climbs from the label, to the group.
        QTest::newRow("a control without one") << "BackupModeAll" << 10120;
    }

    void aLabelWithAFocusControlTakesThatControlsNumber()
    {
        QFETCH(QString, focusControl);
        QFETCH(int, number);
        auto* label = W<QLabel>("BackupTitleLabel");
        // 4242 must turn up in neither row. With BackupTitleEdit the answer is 10170. With
        // BackupModeAll it is 10120, from the group around the label: neither the label's own 4242
        // nor 10140, the number of the group that the radio button sits in.
        SetTag(label, 4242);  // the focus control's number wins over the label's own
        label->setBuddy(W(focusControl.toLatin1().constData()));
        EnterHelpMode();
        Click(label);
        QCOMPARE(help.Log(), (QStringList{"position", QStringLiteral("popup %1").arg(number)}));
    }

    void aChainWithoutANumberGivesTheDefault()
    {
        // The strip's 2 comes from the tab widget. With that taken away nothing further up has a
        // number, and the press still gets an answer, topic 1000.
        SetHelpContext(W("PageControl1"), 0);
        EnterHelpMode();
        Click(W<QTabWidget>("PageControl1")->tabBar());
        QCOMPARE(help.Log(), (QStringList{"position", "popup 1000"}));
    }

    void theHelpButtonEndsHelpModeAndRestoresTheCursor_data()
    {
        QTest::addColumn<bool>("hourglass");
        QTest::newRow("normal cursor before") << false;
        QTest::newRow("hourglass before") << true;
    }

    void theHelpButtonEndsHelpModeAndRestoresTheCursor()
    {
        QFETCH(bool, hourglass);
        // Held until the test function returns, which is before cleanup looks for cursors left on
        // the stack.
        std::unique_ptr<TOverrideCursor> before;
        if (hourglass)
            before = std::make_unique<TOverrideCursor>(kHourglass);
        // Read after the hourglass is in place, so each row has its own shape to come back to.
        const Qt::CursorShape was = ScreenCursor();

        EnterHelpMode();
        QCOMPARE(ScreenCursor(), Qt::WhatsThisCursor);
        Click(W("BtnContexthelp"));
        QVERIFY(!HelpMode());
        QCOMPARE(ScreenCursor(), was);
        // Pressing the help button in help mode only ends the mode; it does not ask for the
        // button's own topic, which the right button offers.
        QCOMPARE(help.Log(), QStringList{});
    }

    void theHelpCursorAroundARun_data()
    {
        // Steps: "run" starts a run (its busy cursor pushed), "end" ends it
        // (popped); "on" and "off" switch help mode. After each step, the screen cursor.
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("cursors");
        QTest::newRow("idle") << "on off" << "help arrow";
        QTest::newRow("on and off during a run") << "run on off end" << "busy help busy arrow";
        // The end of the run pops one cursor and the arrow must show at once. So help mode may not
        // add a second entry above the busy cursor but has to take its place; otherwise the pop
        // would bring "busy" back. Switching off afterwards finds nothing of its own and must pop
        // nothing.
        QTest::newRow("on during a run, off after it") << "run on end off" << "busy help arrow arrow";
        QTest::newRow("run started and ended in help mode") << "on run end off" << "help busy help arrow";
        // Here the help cursor lies beneath the busy one. Switching off has to remove it from
        // there and leave "busy" on top, so that the run's single pop leads to the arrow and not
        // back to "help".
        QTest::newRow("run started in help mode, off during it") << "on run off end" << "help busy busy arrow";
    }

    void theHelpCursorAroundARun()
    {
        QFETCH(QString, steps);
        QFETCH(QString, cursors);
        // A cursor object of the test's own, driven directly, so that the order of pushes and pops
        // is set by the steps alone.
        THelpCursor helpCursor;
        QStringList seen;
        for (const QString& step : steps.split(u' ')) {
            // Whatever is not "run", "end" or "on" counts as "off", so a misspelt step in the data
            // would switch help mode off unnoticed.
            if (step == QLatin1String("run"))
                QGuiApplication::setOverrideCursor(QCursor(kAppStarting));
            else if (step == QLatin1String("end"))
                QGuiApplication::restoreOverrideCursor();
            else if (step == QLatin1String("on"))
                helpCursor.Enter();
            else
                helpCursor.Leave();
            const Qt::CursorShape shape = ScreenCursor();
            // A shape outside the three expected becomes "other", which no row contains, and so
            // fails the comparison.
            seen << (shape == Qt::WhatsThisCursor ? "help" : shape == kAppStarting ? "busy" : shape == Qt::ArrowCursor ? "arrow" : "other");
        }
        QCOMPARE(seen.join(u' '), cursors);
    }

    void escEndsHelpModeOnlyWhenTheFormHasTheFocus()
    {
        EnterHelpMode();
        W("FileListBox")->setFocus();
        // clearFocus only acts on the control that has the focus, hence the setFocus before it.
        // Together they leave the form with no focused control, whichever had it at the start.
        W("FileListBox")->clearFocus();
        QVERIFY(dialog->focusWidget() == nullptr);
        Key(Qt::Key_Escape);
        QVERIFY(!HelpMode());
        QCOMPARE(ScreenCursor(), Qt::ArrowCursor);
        // Esc was used up by help mode; had it gone on to the dialog, the window would have
        // closed.
        QVERIFY(dialog->isVisible());

        // With a control focused, Esc is that control's: it presses Close.
        EnterHelpMode();
        W("FileListBox")->setFocus();
        Key(Qt::Key_Escape);
        // The dialog closes straight out of help mode. That its cursor goes too is checked by
        // cleanup.
        QVERIFY(!dialog->isVisible());
        QCOMPARE(help.Log(), QStringList{});
    }

    // --- "What's this?" ---------------------------------------------------------

    void rightButtonReleaseOffersWhatsThis_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("helpMode");
        // One column for two facts: any number but 0 also means that the menu must open.
        QTest::addColumn<int>("number");  // 0: no "What's this?"
        QTest::newRow("button") << "AddFilesBitBtn" << "BackupTabSheet" << false << 10040;
        QTest::newRow("button in help mode") << "BackupBitBtn" << "BackupTabSheet" << true << 10090;
        QTest::newRow("list") << "FileListBox" << "BackupTabSheet" << false << 10030;
        QTest::newRow("label") << "BackupTitleLabel" << "BackupTabSheet" << false << 10120;
        // The one way to ask about this button by mouse, since a left press on it switches help
        // mode.
        QTest::newRow("help mode button") << "BtnContexthelp" << "BackupTabSheet" << false << 10470;
        // Edits bring a menu of their own on the right button, so "What's this?" stays away, in a
        // read-only one too.
        QTest::newRow("edit") << "BackupTitleEdit" << "BackupTabSheet" << false << 0;
        QTest::newRow("read-only edit") << "BackupSetEdit" << "BackupTabSheet" << false << 0;
        QTest::newRow("details list") << "MeFiles" << "RestoreTabSheet" << false << 10350;  // a list, as FileListBox
        QTest::newRow("drive box") << "DriveComboBox1" << "RestoreTabSheet" << false << 0;
    }

    void rightButtonReleaseOffersWhatsThis()
    {
        QFETCH(QString, control);
        QFETCH(QString, page);
        QFETCH(bool, helpMode);
        QFETCH(int, number);
        ShowPage(page.toLatin1().constData());
        if (helpMode)
            EnterHelpMode();

        Release(W(control.toLatin1().constData()), Qt::RightButton);
        QCOMPARE(Menu()->isVisible(), number != 0);
        // Opening the menu asks for nothing yet; the engine is called only when the item is
        // chosen.
        QCOMPARE(help.Log(), QStringList{});
        if (number == 0)
            return;
        QCOMPARE(Menu()->actions().constFirst()->text(), QStringLiteral("What's this?"));
        ChooseWhatsThis();
        QCOMPARE(help.Log(), QStringList{QStringLiteral("popup %1").arg(number)});  // at the mouse: no position
        QCOMPARE(help.calls[0].helpFile, ExpectedHelpFile());
        // The menu works the same in and out of help mode and leaves the mode as it was.
        QCOMPARE(HelpMode(), helpMode);
    }

    void aRightClickOnAnEditBringsItsOwnMenu()
    {
        // A whole click, press and release, on a plain button for comparison: the menu comes up,
        // so its absence on the edit below is due to the edit.
        Click(W("CancelBitBtn"), Qt::RightButton);
        QVERIFY(Menu()->isVisible());
        CloseMenus();

        Click(W("BackupTitleEdit"), Qt::RightButton);
        QVERIFY(!Menu()->isVisible());
        QVERIFY(QApplication::activePopupWidget() != nullptr);  // the edit's own
        CloseMenus();

        // So does a control given a menu of its own.
        QWidget* button = W("OpenSetBitBtn");
        // Any policy but Qt's default one shows that a control has its own use for the right
        // button. The action gives it a menu to show.
        button->setContextMenuPolicy(Qt::ActionsContextMenu);
        button->addAction(new QAction(QStringLiteral("Its own"), button));
        Release(button, Qt::RightButton);
        QVERIFY(!Menu()->isVisible());
        QCOMPARE(help.Log(), QStringList{});
    }

    void aNegativeNumberGoesToTheMainWindow()
    {
        // The sign chooses the window and the rest is the number: -10090 asks for topic 10090 in
        // the main help window. No position is sent, as that only concerns pop-ups.
        SetHelpContext(W("BackupBitBtn"), -10090);
        EnterHelpMode();
        Click(W("BackupBitBtn"));
        QCOMPARE(help.Log(), QStringList{"topic 10090"});
        // Ends help mode, so that the second half shows the same rule for the menu alone. The log
        // is not cleared, hence two entries at the end.
        Click(W("BtnContexthelp"));

        Release(W("BackupBitBtn"), Qt::RightButton);
        ChooseWhatsThis();
        QCOMPARE(help.Log(), (QStringList{"topic 10090", "topic 10090"}));
    }

    // --- contents, F1 -----------------------------------------------------------

    void theContentsButtonShowsTheContents()
    {
        Click(W("BtnHelpTOC"));
        QCOMPARE(help.Log(), QStringList{"contents"});
        QCOMPARE(help.calls[0].helpFile, ExpectedHelpFile());
    }

    void f1ShowsTheTopicOfTheFocusedControl_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("topic");
        QTest::newRow("edit") << "BackupTitleEdit" << "topic 10170";
        // The focus sits on the single radio button, which has no number, so F1 climbs to the
        // group as a press in help mode does.
        QTest::newRow("radio item: its group's") << "BackupModeAll" << "topic 10140";
        QTest::newRow("list") << "FileListBox" << "topic 10030";
    }

    void f1ShowsTheTopicOfTheFocusedControl()
    {
        QFETCH(QString, control);
        QFETCH(QString, topic);
        // F1 follows the focus, not the mouse, and opens a topic in the main window where help
        // mode would show a pop-up.
        W(control.toLatin1().constData())->setFocus();
        Key(Qt::Key_F1);
        QCOMPARE(help.Log(), QStringList{topic});
    }

    // --- other windows, runs --------------------------------------------------------

    void anotherWindowInFrontIsLeftAlone()
    {
        EnterHelpMode();
        // A message box: its button works as usual.
        QMessageBox box(QMessageBox::Information, QStringLiteral("Backup"), QStringLiteral("A message"),
                        QMessageBox::Ok, dialog.get());
        // open() returns at once, where exec() would hold the test until the box was closed and
        // leave nobody to click its button.
        box.open();
        QVERIFY(QTest::qWaitForWindowActive(&box));
        QWidget* ok = box.button(QMessageBox::Ok);
        // Sent to the box's own window. Help mode is still on, and the press has to reach OK all
        // the same.
        QTest::mouseClick(box.windowHandle(), Qt::LeftButton, {}, ok->mapTo(&box, ok->rect().center()));
        QTRY_VERIFY(!box.isVisible());
        QCOMPARE(box.result(), int(QMessageBox::Ok));

        // While a window other than the dialog is active, the dialog's clicks are not taken either.
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        Click(W("AddFilesBitBtn"));
        Release(W("CancelBitBtn"), Qt::RightButton);
        // Help mode is still on, yet the click opened the file dialog: with another window active
        // it passed through as an ordinary press.
        QCOMPARE(host->Count(TKind::OpenFiles), 1);
        QVERIFY(!Menu()->isVisible());
        QCOMPARE(help.Log(), QStringList{});
    }

    void helpWorksDuringABackup()
    {
        {
            // The inner block closes the file, so all 81920 bytes are on disk before the backup
            // reads them.
            QFile data(dir->filePath("data.dbf"));
            QVERIFY(data.open(QIODevice::WriteOnly));
            QVERIFY(data.write(QByteArray(5 * 16384, 'x')) == 5 * 16384);
        }
        AddEntry(dir->filePath("*.dbf"));
        W<TRadioGroup>("CompressionLevelRadioGroup")->Item(3)->click();  // None: no warning
        // Queued before the start, as the run asks for the archive's name from within the click
        // below.
        host->saveAnswers.push_back(dir->filePath("out.bck"));
        QStringList during;
        // Called by the host from inside the run, which is how the test acts as a user while the
        // backup works. Only the first call does anything; later ones would toggle help mode
        // again.
        host->onPump = [&] {
            if (host->pumps != 1)
                return;
            EnterHelpMode();
            // Findings are noted as "1" or "0" and compared after the run. An empty list would
            // then also tell that the hook never ran.
            during << QString::number(ScreenCursor() == Qt::WhatsThisCursor);
            Click(W("ProgressBar1"));
            Release(W("CancelBitBtn"), Qt::RightButton);
            during << QString::number(Menu()->isVisible());
            CloseMenus();
        };
        // The whole backup happens inside this click, so everything below looks at a finished run.
        W<QPushButton>("BackupBitBtn")->click();
        QCOMPARE(during, (QStringList{"1", "1"}));
        QCOMPARE(help.Log(), (QStringList{"position", "popup 10390"}));
        QVERIFY2(host->Messages().constLast().startsWith(QLatin1String("Backup sucessful")),
                 qPrintable(host->Messages().constLast()));
        // The run's end took its cursor, help mode's with it; ending help mode leaves none.
        QVERIFY(HelpMode());
        // Help mode had taken the place of the busy cursor, so the stack is already empty here,
        // and leaving the mode must not pop or push anything.
        Click(W("BtnContexthelp"));
        QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    }

    // --- the help file ---------------------------------------------------------------

    void theHelpFileHasATopicForEveryNumberTheDialogCanAskFor()
    {
        THelpFile file;
        QString error;
        QVERIFY2(ReadHelpFile(QStringLiteral(BACKUP_HELP_FILE), file, error), qPrintable(error));

        // Contents and the default are asked for by the program itself and need not be the number
        // of any control, so they are put in by hand.
        std::set<int> asked{kContentsTopic, kDefaultHelpNumber};
        // findChildren leaves out the object it starts from, so the dialog is added separately.
        QList<QWidget*> widgets = dialog->findChildren<QWidget*>();
        widgets << dialog.get();
        for (const QWidget* w : widgets) {
            // Windows below the dialog, such as menus, are not part of its form and are passed
            // over; the dialog is a window too and is let through.
            if (!IsControl(w) || (w->isWindow() && w != dialog.get()))
                continue;
            const int n = GetHelpNumber(w);
            // The same reading of a number as when help is asked for: 0 becomes the default, and
            // -10090 would count as 10090.
            asked.insert(n == 0 ? kDefaultHelpNumber : qAbs(n));
        }
        // Guards the loop below: if the search for controls found next to nothing, it would pass
        // without having checked much.
        QVERIFY(asked.size() > 40);
        for (int n : asked)
            QVERIFY2(file.Find(n) != nullptr, qPrintable(QStringLiteral("no topic %1").arg(n)));

        // Every link leads somewhere, and every topic is reached from the contents.
        std::set<int> reached{kContentsTopic};
        std::vector<int> next{kContentsTopic};
        while (!next.empty()) {
            // Not null: the contents topic was checked above with the other numbers asked for, and
            // a link is checked before its number is put on the list.
            const THelpTopic* topic = file.Find(next.back());
            next.pop_back();
            QVERIFY(!topic->blocks.isEmpty());
            for (const THelpBlock& block : topic->blocks)
                for (const THelpSpan& span : block.spans) {
                    // A negative link marks plain text.
                    if (span.link < 0)
                        continue;
                    QVERIFY2(file.Find(span.link) != nullptr,
                             qPrintable(QStringLiteral("topic %1 links to %2").arg(topic->number).arg(span.link)));
                    // insert reports true only for a number not seen before, so each topic is
                    // walked once and links that lead back, as to the contents, cannot keep the
                    // loop going.
                    if (reached.insert(span.link).second)
                        next.push_back(span.link);
                }
        }
        // The other direction: a topic in the file that no chain of links from the contents leads
        // to fails here.
        for (const auto& [number, topic] : file.topics)
            QVERIFY2(reached.count(number) == 1, qPrintable(QStringLiteral("topic %1 is not reached").arg(number)));
    }
};

QTEST_MAIN(TContextHelpTest)
#include "help_test.moc"
