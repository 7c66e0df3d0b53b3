// The dialog's questions and answers around a run: the question before a
// restore to the stored places, a failure's file and reason, Skip / Skip All /
// Stop, what was not done, restoring selected lines, Verify, the set's
// excludes and volume size, the warning not shown again, the window's size.
// Before Qt, whose "forever" is a macro.
#include "testing/fault_plan.h"

#include "Main.h"
#include "archive_builder.h"
#include "backup_dialog_peer.h"
#include "dialog_host.h"
#include "format/archive_format.h"
#include "radio_group.h"
#include "scripted_dialog_host.h"
#include "test_util.h"
#include "tree_util.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

using namespace backup;
using TKind = TScriptedDialogHost::TKind;

namespace {

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

const std::int32_t kDate = testutil::Dos(2020, 5, 6, 7, 8, 10);

}  // namespace

class TOutcomeTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<TScriptedDialogHost> host;
    std::unique_ptr<TBackupDialog> dialog;
    std::unique_ptr<TBackupDialogTestPeer> peer;

    template <class T = QWidget>
    T* W(const char* name)
    {
        T* w = dialog->findChild<T*>(QString::fromLatin1(name));
        if (w == nullptr)
            qFatal("no control named %s", name);
        return w;
    }
    QString Path(const QString& name) const { return dir->filePath(name); }
    std::string P(const QString& name) const { return Path(name).toStdString(); }
    void SelectArchive(const QString& name)
    {
        peer->RefreshArchives();
        auto* list = W<QListWidget>("FileListBox1");
        const QList<QListWidgetItem*> items = list->findItems(name, Qt::MatchExactly);
        if (items.isEmpty())
            qFatal("no archive %s", qPrintable(name));
        list->setCurrentItem(items.constFirst());
    }
    void OtherPath(const QString& folder)
    {
        W<QRadioButton>("rbOtherPath")->click();
        W<QLineEdit>("EdPath")->setText(folder);
    }
    // A backup of the entry with level None (no warning) into out.bck.
    void Backup(const QString& entry, const QString& archive = QStringLiteral("out.bck"))
    {
        if (W<QListWidget>("FileListBox")->count() == 0) {
            host->inputAnswers.push_back(entry);
            W<QPushButton>("AddWildCardsBitBtn")->click();
        }
        W<TRadioGroup>("CompressionLevelRadioGroup")->Item(3)->click();
        host->saveAnswers.push_back(Path(archive));
        W<QPushButton>("BackupBitBtn")->click();
    }
    // Three files below src/ in an archive.
    void ThreeFileArchive(const QString& name = QStringLiteral("three.bck"))
    {
        testutil::ArchiveBuilder("Three")
            .details(P("src/a.txt") + "\t" + std::to_string(kDate) + "=1\r\n" + P("src/b.txt") + "\t" +
                     std::to_string(kDate) + "=1\r\n" + P("src/c.txt") + "\t" + std::to_string(kDate) + "=1\r\n")
            .file(P("src/a.txt"), kDate, {'a'})
            .file(P("src/b.txt"), kDate, {'b'})
            .file(P("src/c.txt"), kDate, {'c'})
            .end()
            .writeTo(P(name));
    }

    // a.txt, then big.txt whose second chunk fails its check, then c.txt.
    void DamagedArchive()
    {
        const testutil::Bytes big = testutil::RecordBytes(3 * 16384, 5);
        testutil::Bytes bytes = testutil::ArchiveBuilder("Damaged")
                                    .file(P("src/a.txt"), kDate, {'a'})
                                    .file(P("src/big.txt"), kDate, big)
                                    .file(P("src/c.txt"), kDate, {'c'})
                                    .end()
                                    .single();
        const std::string name = P("src/big.txt");
        auto at = static_cast<std::size_t>(std::search(bytes.begin(), bytes.end(), name.begin(), name.end()) -
                                           bytes.begin());
        at = static_cast<std::size_t>(std::search(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end(),
                                                  kSegmentMarker.begin(), kSegmentMarker.end()) -
                                      bytes.begin()) +
             4;
        std::int32_t length = 0;
        std::memcpy(&length, &bytes[at], 4);
        at += 4 + static_cast<std::size_t>(length);  // the second chunk
        std::memcpy(&length, &bytes[at], 4);
        bytes[at + 4 + static_cast<std::size_t>(length) - 1] ^= 0xFF;
        testutil::WriteFileBytes(P("damaged.bck"), bytes);
    }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        host = std::make_unique<TScriptedDialogHost>();
        dialog = std::make_unique<TBackupDialog>(host.get(), dir->path().toStdString());
        peer = std::make_unique<TBackupDialogTestPeer>(*dialog);
        peer->SettingsFile() = Path("settings.ini");
        dialog->show();
    }

    void cleanup()
    {
        peer.reset();
        dialog.reset();
        host.reset();
        dir.reset();
    }

    // Back to the stored places: the counts first; No writes nothing.
    void restoreToTheStoredPlacesAsksWithTheCounts()
    {
        ThreeFileArchive();
        QVERIFY(QDir().mkpath(Path("src")));
        testutil::WriteFileBytes(P("src/a.txt"), {'N', 'E', 'W'});
        testutil::SetDosTime(P("src/a.txt"), testutil::Dos(2024, 1, 1, 0, 0, 0));  // edited since the backup
        testutil::WriteFileBytes(P("src/b.txt"), {'O'});
        testutil::SetDosTime(P("src/b.txt"), testutil::Dos(2019, 1, 1, 0, 0, 0));
        SelectArchive(QStringLiteral("three.bck"));

        host->answers.push_back(TModalResult::mrNo);
        W<QPushButton>("RestoreBitBtn")->click();
        QCOMPARE(host->Messages(),
                 QStringList{"Restore 3 files to the places they were backed up from?\n"
                             "1 existing file would be replaced by an older copy (2 existing in all)."});
        QCOMPARE(host->shown.back().buttons, TMsgDlgButtons(mbYes | mbNo));
        QCOMPARE(ReadAll(Path("src/a.txt")), QByteArray("NEW"));
        QVERIFY(!QFile::exists(Path("src/c.txt")));

        host->answers.push_back(TModalResult::mrYes);
        W<QPushButton>("RestoreBitBtn")->click();
        QCOMPARE(host->Messages().constLast(), QStringLiteral("Restore successfully finished, 3 files of 3 restored"));
        QCOMPARE(ReadAll(Path("src/a.txt")), QByteArray("a"));

        // Another folder is not asked about.
        host->shown.clear();
        OtherPath(Path("elsewhere"));
        W<QPushButton>("RestoreBitBtn")->click();
        QCOMPARE(host->Messages(), QStringList{"Restore successfully finished, 3 files of 3 restored"});
    }

    // Entries that match nothing fail with the reason under the fixed text;
    // an incremental run with nothing changed succeeds and says so.
    void nothingMatchedFailsNothingChangedSaysSo()
    {
        QVERIFY(QDir().mkpath(Path("data")));
        Backup(Path("data/*.dbf"));
        QCOMPARE(host->Messages(), (QStringList{"Cannot read file\nnothing was backed up: no file matches the set's entries",
                                                "Backup failed or aborted\nNo file matches these entries:\n  " +
                                                    Path("data/*.dbf")}));
        QCOMPARE(std::find_if(host->shown.begin(), host->shown.end(),
                              [](const auto& s) { return s.kind == TKind::Message; })
                     ->type,
                 TMsgDlgType::mtError);
        QVERIFY(!QFile::exists(Path("out.bck")));

        testutil::WriteFileBytes(P("data/a.dbf"), {1, 2, 3});
        W<TRadioGroup>("BackupModeRadioGroup")->SetItemIndex(1);  // incremental
        host->shown.clear();
        Backup({});
        QVERIFY2(!host->Messages().constLast().contains(QLatin1String("nothing changed")),
                 qPrintable(host->Messages().constLast()));
        QVERIFY(!host->Messages().constLast().contains(QLatin1String("No file matches")));
        Backup({}, QStringLiteral("again.bck"));
        QVERIFY2(host->Messages().constLast().startsWith(QLatin1String("Backup sucessful. Compression rate = ")),
                 qPrintable(host->Messages().constLast()));
        QVERIFY(host->Messages().constLast().endsWith(QLatin1String("\nnothing changed since the last backup")));

        // One entry of several that matches nothing: a success, and the entry is named.
        host->inputAnswers.push_back(Path("dta/*.dbf"));
        W<QPushButton>("AddWildCardsBitBtn")->click();
        W<TRadioGroup>("BackupModeRadioGroup")->SetItemIndex(0);  // all
        Backup({}, QStringLiteral("typo.bck"));
        QVERIFY2(host->Messages().constLast().startsWith(QLatin1String("Backup sucessful. Compression rate = ")),
                 qPrintable(host->Messages().constLast()));
        QVERIFY2(host->Messages().constLast().endsWith(QLatin1String("\nNo file matches these entries:\n  ") +
                                                       Path("dta/*.dbf")),
                 qPrintable(host->Messages().constLast()));
    }

    // A target that cannot be written: the question names the file and the
    // reason; Skip goes on and lists it at the end, Stop ends the run, Skip
    // All asks once.
    void aFailedFileAsksSkipSkipAllOrStop_data()
    {
        QTest::addColumn<QList<int>>("choices");
        QTest::addColumn<bool>("everyLater");
        QTest::addColumn<int>("questions");
        QTest::addColumn<QStringList>("restored");
        QTest::newRow("Skip") << QList<int>{0} << false << 1 << QStringList{"b.txt", "c.txt"};
        QTest::newRow("Stop") << QList<int>{2} << false << 1 << QStringList{};
        QTest::newRow("closed: Stop") << QList<int>{-1} << false << 1 << QStringList{};
        QTest::newRow("Skip All") << QList<int>{1} << true << 1 << QStringList{};
        QTest::newRow("Skip, then Stop") << QList<int>{0, 2} << true << 2 << QStringList{};
    }

    void aFailedFileAsksSkipSkipAllOrStop()
    {
        QFETCH(QList<int>, choices);
        QFETCH(bool, everyLater);
        QFETCH(int, questions);
        QFETCH(QStringList, restored);
        ThreeFileArchive();
        SelectArchive(QStringLiteral("three.bck"));
        OtherPath(Path("out"));
        for (int c : choices)
            host->choiceAnswers.push_back(c);
        TFaultPlan plan(TFileOp::Write, 0, everyLater, ENOSPC);
        plan.countAll = false;
        {
            TFaultPlanScope scope(plan);
            W<QPushButton>("RestoreBitBtn")->click();
        }
        QCOMPARE(host->Count(TKind::Choice), questions);
        const TScriptedDialogHost::TShown* asked = host->Last(TKind::Choice);
        QCOMPARE(asked->choices, (QStringList{"&Skip", "Skip &All", "S&top"}));
        QVERIFY2(asked->text.startsWith(QLatin1String("Cannot read file\n")), qPrintable(asked->text));
        QVERIFY2(asked->text.contains(Path("out/")) && asked->text.contains(QLatin1String("No space left on device")),
                 qPrintable(asked->text));
        QStringList there;
        for (const QString& name : {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")})
            if (QFile::exists(Path("out/") + name))
                there << name;
        QCOMPARE(there, restored);
        const QString result = host->Messages().constLast();
        QVERIFY2(result.startsWith(QLatin1String("Restore failed or user has canceled")), qPrintable(result));
        const bool skipped = choices.constFirst() == 0 || choices.constFirst() == 1;
        QCOMPARE(result.contains(QLatin1String("\nNot restored:\n")), skipped);
        if (everyLater && choices.constFirst() == 1)
            QCOMPARE(result.count(QLatin1String("No space left on device")), 3);  // every file, named at the end
    }

    // A source file that cannot be read: the same question. Skip writes the
    // archive without it and the run counts as failed, naming it; Stop
    // writes no archive.
    void anUnreadableSourceAsksSkipOrStop_data()
    {
        QTest::addColumn<int>("choice");
        QTest::newRow("Skip") << 0;
        QTest::newRow("Stop") << 2;
    }

    void anUnreadableSourceAsksSkipOrStop()
    {
        QFETCH(int, choice);
        QVERIFY(QDir().mkpath(Path("data")));
        for (const char* name : {"a.dat", "b.dat", "c.dat"})
            testutil::WriteFileBytes(P(QStringLiteral("data/") + QLatin1String(name)), {'x'});
        host->choiceAnswers.push_back(choice);
        // The second file's open is refused, as a file without read permission is.
        TFaultPlan plan(TFileOp::Open, 1, false, EACCES);
        plan.countAll = false;
        {
            TFaultPlanScope scope(plan);
            Backup(Path("data/*.dat"));
        }
        QCOMPARE(host->Count(TKind::Choice), 1);
        const TScriptedDialogHost::TShown* asked = host->Last(TKind::Choice);
        QCOMPARE(asked->choices, (QStringList{"&Skip", "Skip &All", "S&top"}));
        QCOMPARE(asked->text, QStringLiteral("Cannot read file\nCannot open file \"%1\": Permission denied\nSkip this "
                                             "file and go on, skip every file that fails, or stop?")
                                  .arg(Path("data/b.dat")));
        const QString result = host->Messages().constLast();
        if (choice == 0) {
            QCOMPARE(result, QStringLiteral("Backup failed or aborted\nThe archive was written without these files:\n  "
                                            "Cannot open file \"%1\": Permission denied")
                                 .arg(Path("data/b.dat")));
            TBackupFile reader;
            TStrings lines;
            std::string title;
            reader.GetArchiveInfo(P("out.bck"), &lines, title);
            QCOMPARE(reader.FileCount, 2);
        } else {
            // The run ends with the error that stopped it, as it did before the question.
            QCOMPARE(result, QStringLiteral("Cannot open file \"%1\": Permission denied").arg(Path("data/b.dat")));
            QCOMPARE(host->shown.back().type, TMsgDlgType::mtError);
            QVERIFY(!QFile::exists(Path("out.bck")));
        }
    }

    // A failure that ends a run: the fixed text first, the file and the
    // reason under it. A full disk under a backup; an archive whose header
    // is cut short under a restore (an error out of the run itself).
    void aFailureNamesTheFileAndTheReason()
    {
        QVERIFY(QDir().mkpath(Path("data")));
        testutil::WriteFileBytes(P("data/a.dat"), testutil::RecordBytes(40000, 3));
        TFaultPlan plan(TFileOp::Write, 0, true, ENOSPC);
        plan.countAll = false;
        {
            TFaultPlanScope scope(plan);
            Backup(Path("data/*.dat"));
        }
        const QStringList messages = host->Messages();
        QCOMPARE(messages.size(), 2);
        QVERIFY2(messages[0].startsWith(QLatin1String("Cannot write to archive\n")) &&
                     messages[0].contains(Path("out.bck")) && messages[0].endsWith(QLatin1String("No space left on device")),
                 qPrintable(messages[0]));
        QCOMPARE(std::find_if(host->shown.begin(), host->shown.end(),
                              [](const auto& s) { return s.kind == TKind::Message; })
                     ->type,
                 TMsgDlgType::mtError);
        QCOMPARE(messages[1], QStringLiteral("Backup failed or aborted"));
        QVERIFY(!QFile::exists(Path("out.bck")));

        testutil::WriteFileBytes(P("cut.bck"), testutil::ByteBuilder().i32(100).text("cut").data());
        SelectArchive(QStringLiteral("cut.bck"));
        OtherPath(Path("out"));
        host->shown.clear();
        W<QPushButton>("RestoreBitBtn")->click();
        QCOMPARE(host->Messages(),
                 QStringList{"Cannot read archive\n" + Path("cut.bck") + ": the archive header is cut short or damaged"});
        QCOMPARE(host->shown.back().type, TMsgDlgType::mtError);
    }

    // The end of a run names the first ten not done, then how many more.
    void theEndOfARunListsTenThenHowManyMore()
    {
        testutil::ArchiveBuilder builder("Many");
        for (int i = 0; i < 12; ++i)
            builder.file(P(QStringLiteral("src/f%1.txt").arg(i, 2, 10, QLatin1Char('0'))), kDate, {'x'});
        builder.end().writeTo(P("many.bck"));
        SelectArchive(QStringLiteral("many.bck"));
        OtherPath(Path("out"));
        host->choiceAnswers.push_back(1);  // Skip All
        TFaultPlan plan(TFileOp::Write, 0, true, ENOSPC);
        plan.countAll = false;
        {
            TFaultPlanScope scope(plan);
            W<QPushButton>("RestoreBitBtn")->click();
        }
        const QStringList lines = host->Messages().constLast().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 1 + 1 + 10 + 1);
        QCOMPARE(lines[1], QStringLiteral("Not restored:"));
        QVERIFY2(lines[2].contains(Path("out/f00.txt")), qPrintable(lines[2]));
        QVERIFY2(lines[11].contains(Path("out/f09.txt")), qPrintable(lines[11]));
        QCOMPARE(lines[12], QStringLiteral("  and 2 more"));  // the list indented under its heading
    }

    // A restore that could not give back all that was backed up says so
    // under its result: an attributes entry damaged from its first chunk on.
    void whatARestoreCouldNotGiveBackIsListed()
    {
        const testutil::Bytes broken =
            testutil::ByteBuilder().marker().i32(6).bytes({0x78, 0x01, 0xff, 0xff, 0xff, 0xff}).i32(0).data();
        testutil::ArchiveBuilder("Attrs").file(P("src/a.txt"), kDate, {'a'}).entry("FILE:ATTR", kDate).raw(broken).end()
            .writeTo(P("attrs.bck"));
        SelectArchive(QStringLiteral("attrs.bck"));
        OtherPath(Path("out"));
        W<QPushButton>("RestoreBitBtn")->click();
        QCOMPARE(host->Messages().constLast(),
                 QStringLiteral("Restore successfully finished, 1 files of 1 restored\nWarnings:\n"
                                "  The attributes entry is damaged; the restored files are left private"));
    }

    // Two files of one name into one folder: the result names both and
    // suggests "Restore full path".
    void namesThatMeetInOneFolderAreTold()
    {
        testutil::ArchiveBuilder("Clash")
            .file("/x/report.txt", kDate, {'1'})
            .file("/y/report.txt", kDate, {'2'})
            .end()
            .writeTo(P("clash.bck"));
        SelectArchive(QStringLiteral("clash.bck"));
        OtherPath(Path("out"));
        W<QPushButton>("RestoreBitBtn")->click();
        const QString result = host->Messages().constLast();
        QVERIFY2(result.startsWith(QLatin1String("Restore successfully finished, 2 files of 2 restored\n")),
                 qPrintable(result));
        QVERIFY(result.contains(QLatin1String("\"Restore full path\"")));
        QVERIFY2(result.contains(QLatin1String("\"/x/report.txt\" and \"/y/report.txt\"")) &&
                     result.contains(QLatin1String("the copy of \"/y/report.txt\" is kept")),
                 qPrintable(result));
        QCOMPARE(ReadAll(Path("out/report.txt")), QByteArray("2"));
    }

    // Selected lines of the details list: only those files.
    void selectedDetailLinesRestoreOnlyThose()
    {
        ThreeFileArchive();
        SelectArchive(QStringLiteral("three.bck"));
        auto* details = W<QListWidget>("MeFiles");
        QCOMPARE(details->count(), 3);
        details->item(0)->setSelected(true);
        details->item(2)->setSelected(true);
        QCOMPARE(W<QPushButton>("RestoreBitBtn")->text(), QStringLiteral("&Restore 2 selected"));
        OtherPath(Path("out"));
        // During the run the focus waits on Cancel, not on the control after
        // the locked ones; it comes back afterwards.
        W<QTabWidget>("PageControl1")->setCurrentIndex(1);
        W("RestoreBitBtn")->setFocus();
        QString focusedDuringRun;
        host->onShow = [&](const TScriptedDialogHost::TShown&) { focusedDuringRun = dialog->focusWidget()->objectName(); };
        W<QPushButton>("RestoreBitBtn")->click();
        host->onShow = nullptr;
        QCOMPARE(focusedDuringRun, QStringLiteral("CancelRestoreBitBtn"));
        QCOMPARE(dialog->focusWidget(), W("RestoreBitBtn"));
        QCOMPARE(host->Messages().constLast(), QStringLiteral("Restore successfully finished, 2 files of 3 restored"));
        QVERIFY(QFile::exists(Path("out/a.txt")) && QFile::exists(Path("out/c.txt")));
        QVERIFY(!QFile::exists(Path("out/b.txt")));
        QVERIFY2(!peer->Component().RestoreFilter, "the next restore takes every file again");
        details->clearSelection();
        QCOMPARE(W<QPushButton>("RestoreBitBtn")->text(), QStringLiteral("&Restore"));
    }

    // Verify reports as bck verify does: complete, or the damage named.
    void verifyNamesTheDamage()
    {
        ThreeFileArchive();
        testutil::Bytes bytes = testutil::ReadFileBytes(P("three.bck"));
        bytes.resize(bytes.size() - 6);  // cut short
        testutil::WriteFileBytes(P("cut.bck"), bytes);
        SelectArchive(QStringLiteral("three.bck"));
        QVERIFY(W("VerifyBitBtn")->isEnabled());
        W<QPushButton>("VerifyBitBtn")->click();
        QVERIFY2(host->Messages().constLast().startsWith(QLatin1String("Archive complete and undamaged: 3 files, ")),
                 qPrintable(host->Messages().constLast()));

        SelectArchive(QStringLiteral("cut.bck"));
        host->shown.clear();
        host->choiceAnswers.push_back(1);  // No
        W<QPushButton>("VerifyBitBtn")->click();
        const TScriptedDialogHost::TShown* offer = host->Last(TKind::Choice);
        QVERIFY(offer != nullptr);
        const QString damage = offer->text;
        QVERIFY2(damage.startsWith(QLatin1String("Damaged archive: ")) && damage.contains(QLatin1String("(in cut.bck)")),
                 qPrintable(damage));
        QCOMPARE(offer->type, TMsgDlgType::mtError);
        QVERIFY(W("ProgressBar1")->isHidden());
        QVERIFY(W("RestoreBitBtn")->isEnabled());

        // Cancelled: no word of damage, only that it did not get to the end.
        SelectArchive(QStringLiteral("three.bck"));
        host->shown.clear();
        host->onPump = [this] {
            if (host->Count(TKind::Message) == 0) {
                host->answers.push_back(TModalResult::mrYes);
                W<QPushButton>("CancelRestoreBitBtn")->click();
            }
        };
        W<QPushButton>("VerifyBitBtn")->click();
        host->onPump = nullptr;
        QCOMPARE(host->Messages(), (QStringList{"Do you want to abort the Backup?",
                                                "Check interrupted: the archive was not verified to its end (stopped "
                                                "in three.bck)"}));
        QCOMPARE(host->Count(TKind::Choice), 0);

        // A volume not given at the disk prompt is no damage either.
        testutil::ArchiveBuilder("Volumes")
            .file(P("src/big.txt"), kDate, testutil::RecordBytes(3 * 16384, 7), {1})
            .end()
            .writeTo(P("vol.bck"));
        QVERIFY(QFile::remove(Path("vol.002")));
        SelectArchive(QStringLiteral("vol.bck"));
        host->shown.clear();
        host->choiceAnswers.push_back(2);  // Cancel
        W<QPushButton>("VerifyBitBtn")->click();
        QCOMPARE(host->Messages(), QStringList{"Check interrupted: the archive was not verified to its end (stopped in "
                                               "vol.bck)\nThe next volume was not given."});

        // An archive with checksums: how many files were held to them.
        QVERIFY(QDir().mkpath(Path("src")));
        testutil::WriteFileBytes(P("src/x.txt"), {'x'});
        testutil::WriteFileBytes(P("src/y.txt"), {'y'});
        TBackupFile writer;
        writer.StoreAttributes = true;
        QVERIFY(writer.Backup({P("src/*.txt")}, P("sums.bck")));
        SelectArchive(QStringLiteral("sums.bck"));
        W<QPushButton>("VerifyBitBtn")->click();
        QVERIFY2(host->Messages().constLast().endsWith(
                     QLatin1String("\n2 of 2 files checked against their SHA-256 checksums (stored chunks included)")),
                 qPrintable(host->Messages().constLast()));
    }

    // Verify finds damage: under its message, where, and the offer to
    // restore what is readable; Yes into the chosen folder tells what came
    // back whole and what as NAME.damaged. Without "Other path" the folder
    // is picked first.
    void verifiedDamageOffersToRestoreWhatIsReadable_data()
    {
        QTest::addColumn<bool>("otherPath");
        QTest::newRow("into Other path") << true;
        QTest::newRow("into a folder picked") << false;
    }

    void verifiedDamageOffersToRestoreWhatIsReadable()
    {
        QFETCH(bool, otherPath);
        DamagedArchive();
        SelectArchive(QStringLiteral("damaged.bck"));
        if (otherPath)
            OtherPath(Path("out"));
        else
            host->folderAnswers.push_back(Path("out"));
        host->choiceAnswers.push_back(0);
        W<QPushButton>("VerifyBitBtn")->click();
        const TScriptedDialogHost::TShown* offer = host->Last(TKind::Choice);
        QVERIFY(offer != nullptr);
        const QStringList lines = offer->text.split(QLatin1Char('\n'));
        QVERIFY2(lines[0].startsWith(QLatin1String("Damaged archive: ")), qPrintable(offer->text));
        QVERIFY2(lines[0].contains(Path("src/big.txt")) && lines[0].endsWith(QLatin1String("(in damaged.bck)")),
                 qPrintable(offer->text));
        QVERIFY2(lines[1].startsWith(QLatin1String("Restore everything still readable into ")), qPrintable(offer->text));
        QCOMPARE(offer->choices, otherPath ? QStringList({"&Yes", "Other &folder...", "&No"})
                                           : QStringList({"Choose &folder...", "&No"}));
        QCOMPARE(host->Count(TKind::Folder), otherPath ? 0 : 1);

        const QString result = host->Messages().constLast();
        QVERIFY2(result.startsWith(QLatin1String("Restore of what is readable finished: 2 files restored whole, 1 "
                                                 "written as NAME.damaged")),
                 qPrintable(result));
        const QString base = otherPath ? Path("out") : Path("out") + Path("src");
        QCOMPARE(ReadAll(base + "/a.txt"), QByteArray("a"));
        QVERIFY(QFile::exists(base + "/big.txt.damaged"));
        QVERIFY(!QFile::exists(base + "/big.txt"));
        QVERIFY2(result.contains(QLatin1String("big.txt.damaged (lost bytes ")), qPrintable(result));
        QCOMPARE(host->Count(TKind::Message), 1);  // no error box before the summary
    }

    // A restore that meets damage asks Skip / Skip All / Stop with the
    // compression error first; Skip restores the rest and leaves nothing of
    // the damaged file; the end offers what is still readable, and Yes
    // restores it into the same folder.
    void damagedDataAskSkipOrStopAndThenOfferTheRest_data()
    {
        QTest::addColumn<int>("choice");
        QTest::addColumn<bool>("salvage");
        QTest::newRow("Skip, no salvage") << 0 << false;
        QTest::newRow("Stop, then salvage") << 2 << true;
    }

    void damagedDataAskSkipOrStopAndThenOfferTheRest()
    {
        QFETCH(int, choice);
        QFETCH(bool, salvage);
        DamagedArchive();
        SelectArchive(QStringLiteral("damaged.bck"));
        OtherPath(Path("out"));
        host->choiceAnswers.push_back(choice);
        host->choiceAnswers.push_back(salvage ? 0 : 2);
        W<QPushButton>("RestoreBitBtn")->click();
        QCOMPARE(host->Count(TKind::Choice), 2);
        const TScriptedDialogHost::TShown& asked =
            *std::find_if(host->shown.begin(), host->shown.end(), [](const auto& s) { return s.kind == TKind::Choice; });
        QVERIFY2(asked.text.startsWith(QLatin1String("Compression error\n") + Path("out/big.txt") +
                                       QLatin1String(": a chunk of its data is damaged (in damaged.bck)")),
                 qPrintable(asked.text));
        const QString end = host->Last(TKind::Choice)->text;
        QVERIFY2(end.startsWith(QLatin1String("Restore failed or user has canceled\n")), qPrintable(end));
        QVERIFY2(end.contains(QLatin1String("\nThe archive is damaged ")), qPrintable(end));
        QVERIFY2(end.contains(QLatin1String("big.txt")), qPrintable(end));
        QCOMPARE(end.contains(QLatin1String("\nNot restored:\n")), choice == 0);
        QVERIFY(!QFile::exists(Path("out/big.txt")));
        QStringList files = QDir(Path("out")).entryList(QDir::Files);
        files.sort();
        if (!salvage) {
            QCOMPARE(files, (QStringList{"a.txt", "c.txt"}));  // no partial copy
            return;
        }
        QCOMPARE(files, (QStringList{"a.txt", "big.txt.damaged", "c.txt"}));
        QVERIFY2(host->Messages().constLast().startsWith(QLatin1String("Restore of what is readable finished: ")),
                 qPrintable(host->Messages().constLast()));
        QVERIFY(W("RestoreBitBtn")->isEnabled());
        QCOMPARE(W<QPushButton>("CancelRestoreBitBtn")->text(), QStringLiteral("&Close"));
    }

    // A byte changed inside a stored chunk passes every chunk check; the
    // checksums at the archive's end catch it: Verify names the file, and
    // in a restore the file waits for them: it is not restored, the run is
    // no success, the file is named and what is readable is offered.
    void aChecksumThatDisagreesIsNoSuccess()
    {
        // Random bytes do not compress: the writer stores the chunk raw.
        const testutil::Bytes data = testutil::RandomBytes(3 * 16384, 3);
        QVERIFY(QDir().mkpath(Path("src")));
        testutil::WriteFileBytes(P("src/a.txt"), {'a'});
        testutil::WriteFileBytes(P("src/b.txt"), data);
        TBackupFile writer;
        writer.StoreAttributes = true;
        QVERIFY(writer.Backup({P("src/*.txt")}, P("out.bck")));
        testutil::Bytes bytes = testutil::ReadFileBytes(P("out.bck"));
        const auto at = std::search(bytes.begin(), bytes.end(), data.begin() + 16384, data.begin() + 16384 + 64);
        QVERIFY2(at != bytes.end(), "stored as it is");
        at[10] ^= 0x01;
        testutil::WriteFileBytes(P("out.bck"), bytes);

        SelectArchive(QStringLiteral("out.bck"));
        OtherPath(Path("out"));
        host->shown.clear();
        // Verify holds every file to its checksum too: the file is named.
        host->choiceAnswers.push_back(2);  // No
        W<QPushButton>("VerifyBitBtn")->click();
        const TScriptedDialogHost::TShown* verified = host->Last(TKind::Choice);
        QVERIFY(verified != nullptr);
        QVERIFY2(verified->text.startsWith(QStringLiteral("Damaged archive: entry \"%1\": its data do not agree with "
                                                          "its checksum")
                                               .arg(Path("src/b.txt"))),
                 qPrintable(verified->text));
        QVERIFY(!QFile::exists(Path("out/a.txt")));
        host->shown.clear();
        host->choiceAnswers.push_back(2);  // No: nothing more
        W<QPushButton>("RestoreBitBtn")->click();
        const TScriptedDialogHost::TShown* end = host->Last(TKind::Choice);
        QVERIFY(end != nullptr);
        QVERIFY2(end->text.startsWith(QLatin1String("Restore failed or user has canceled\n")), qPrintable(end->text));
        QVERIFY2(end->text.contains(QLatin1String("\nNot restored:\n  ") + Path("out/b.txt") +
                                    QLatin1String(": its data do not agree with its checksum")),
                 qPrintable(end->text));
        QVERIFY2(end->text.contains(QLatin1String("\nThe archive is damaged in the data of ")), qPrintable(end->text));
        QVERIFY(!end->text.contains(QLatin1String("successfully")));
        QVERIFY(!QFile::exists(Path("out/b.txt")));
        QCOMPARE(ReadAll(Path("out/a.txt")), QByteArray("a"));
    }

    // The disk prompt of a restore names the file and its folder; Browse...
    // points at the folder where the volumes were moved, and the next volume
    // is looked for there too.
    void theDiskPromptBrowsesToWhereTheVolumeIs()
    {
        const testutil::Bytes big = testutil::RecordBytes(3 * 16384, 7);
        testutil::ArchiveBuilder("Volumes").file(P("src/big.txt"), kDate, big, {1, 2}).end().writeTo(P("vol.bck"));
        QVERIFY(QDir().mkpath(Path("moved")));
        QVERIFY(QFile::rename(Path("vol.002"), Path("moved/vol.002")));
        QVERIFY(QFile::rename(Path("vol.003"), Path("moved/vol.003")));
        SelectArchive(QStringLiteral("vol.bck"));
        OtherPath(Path("out"));
        host->choiceAnswers.push_back(1);  // Browse...
        host->folderAnswers.push_back(Path("moved"));
        host->choiceAnswers.push_back(0);  // OK for volume 3
        W<QPushButton>("RestoreBitBtn")->click();

        QCOMPARE(host->Count(TKind::Choice), 2);
        const TScriptedDialogHost::TShown* first =
            &*std::find_if(host->shown.begin(), host->shown.end(), [](const auto& s) { return s.kind == TKind::Choice; });
        QCOMPARE(first->choices, (QStringList{"OK", "&Browse...", "Cancel"}));
        QVERIFY2(first->text.startsWith(QStringLiteral("Please insert disk 2 and click OK to continue\nThe file "
                                                       "wanted: vol.002\nIn the folder: %1\nIt is not there")
                                            .arg(dir->path())),
                 qPrintable(first->text));
        QCOMPARE(host->Last(TKind::Folder)->text, dir->path());
        const QString second = host->Last(TKind::Choice)->text;
        QVERIFY2(second.startsWith(QStringLiteral("Please insert disk 3 and click OK to continue\nThe file wanted: "
                                                  "vol.003\nIn the folder: %1")
                                       .arg(Path("moved"))),
                 qPrintable(second));
        QVERIFY(!second.contains(QLatin1String("It is not there")));
        QCOMPARE(host->Messages().constLast(), QStringLiteral("Restore successfully finished, 1 files of 1 restored"));
        QCOMPARE(testutil::ReadFileBytes(P("out/big.txt")), big);

        // Once browsed, the same archive's volumes are looked for there.
        host->shown.clear();
        host->choiceAnswers = {0, 0};
        W<QPushButton>("RestoreBitBtn")->click();
        QCOMPARE(host->Count(TKind::Folder), 0);
        const QString again = host->shown.front().text;
        QVERIFY2(again.contains(QStringLiteral("In the folder: %1").arg(Path("moved"))) &&
                     !again.contains(QLatin1String("It is not there")),
                 qPrintable(again));
        QCOMPARE(host->Messages().constLast(), QStringLiteral("Restore successfully finished, 1 files of 1 restored"));
    }

    // A read-only file where a restore in mode All would put its copy:
    // asked as a target that cannot be written; Skip goes on to the others.
    void aReadOnlyTargetIsAsked()
    {
        ThreeFileArchive();
        SelectArchive(QStringLiteral("three.bck"));
        QVERIFY(QDir().mkpath(Path("out")));
        testutil::WriteFileBytes(P("out/b.txt"), {'R'});
        QVERIFY(QFile::setPermissions(Path("out/b.txt"), QFileDevice::ReadOwner));
        OtherPath(Path("out"));
        host->choiceAnswers.push_back(0);
        W<QPushButton>("RestoreBitBtn")->click();
        QCOMPARE(host->Count(TKind::Choice), 1);
        QVERIFY2(host->Last(TKind::Choice)->text.contains(Path("out/b.txt")), qPrintable(host->Last(TKind::Choice)->text));
        QCOMPARE(ReadAll(Path("out/b.txt")), QByteArray("R"));
        QCOMPARE(ReadAll(Path("out/c.txt")), QByteArray("c"));
        QVERIFY(host->Messages().constLast().contains(QLatin1String("\nNot restored:\n")));
    }

    // Excludes and the volume size are kept in the set and handed to the run.
    void excludesAndVolumeSizeAreKeptAndHandedOver()
    {
        QVERIFY(QDir().mkpath(Path("data")));
        testutil::WriteFileBytes(P("data/keep.txt"), {1});
        testutil::WriteFileBytes(P("data/skip.tmp"), {2});
        host->inputAnswers.push_back(Path("data/*.*"));
        W<QPushButton>("AddWildCardsBitBtn")->click();
        host->linesAnswers.push_back(QStringList{"*.tmp", "cache"});
        W<QPushButton>("ExcludeBitBtn")->click();
        auto* volume = W<QComboBox>("VolumeSizeComboBox");
        QCOMPARE(volume->count(), 5);
        volume->setCurrentIndex(2);
        emit volume->activated(2);  // DVD
        host->saveAnswers.push_back(Path("set.bfs"));
        W<QPushButton>("SaveSetAsBitBtn")->click();
        TBackupSet saved;
        QVERIFY(LoadBackupSet(P("set.bfs"), saved));
        QCOMPARE(saved.Excludes, (std::vector<std::string>{"*.tmp", "cache"}));
        QCOMPARE(saved.VolumeSize, std::uint64_t(4700000000));

        // Read back into a fresh dialog, custom size in MB.
        saved.VolumeSize = 1500000;
        SaveBackupSet(saved, P("set.bfs"));
        host->openAnswers.push_back({Path("set.bfs")});
        W<QPushButton>("OpenSetBitBtn")->click();
        QCOMPARE(volume->currentIndex(), 4);
        QCOMPARE(W<QLineEdit>("VolumeSizeEdit")->text(), QStringLiteral("1.5"));
        QVERIFY(W("VolumeSizeEdit")->isEnabled());
        QCOMPARE(host->Last(TKind::Lines) != nullptr, true);

        W<TRadioGroup>("CompressionLevelRadioGroup")->Item(3)->click();
        host->saveAnswers.push_back(Path("out.bck"));
        W<QPushButton>("BackupBitBtn")->click();
        TBackupFile& c = peer->Component();
        QCOMPARE(c.Excludes, (std::vector<std::string>{"*.tmp", "cache"}));
        QCOMPARE(c.MaxSize64(), std::int64_t(1500000));
    }

    // "Do not show this again" on the compression warning, kept in the
    // user's settings; a No is never remembered.
    void theCompressionWarningCanBeTurnedOff()
    {
        testutil::WriteFileBytes(P("a.dbf"), {1});
        host->inputAnswers.push_back(Path("*.dbf"));
        W<QPushButton>("AddWildCardsBitBtn")->click();
        W<TRadioGroup>("CompressionLevelRadioGroup")->Item(0)->click();

        host->answers.push_back(TModalResult::mrNo);
        host->checkAnswers.push_back(true);
        W<QPushButton>("BackupBitBtn")->click();
        QCOMPARE(host->lastCheckText, QStringLiteral("Do not show this again"));
        QCOMPARE(host->Count(TKind::SaveFile), 0);

        host->answers.push_back(TModalResult::mrYes);
        host->checkAnswers.push_back(true);
        W<QPushButton>("BackupBitBtn")->click();  // the file dialog is cancelled
        QCOMPARE(host->Count(TKind::Message), 2);

        host->shown.clear();
        W<QPushButton>("BackupBitBtn")->click();
        QCOMPARE(host->Count(TKind::Message), 0);
        QCOMPARE(host->Count(TKind::SaveFile), 1);
        QVERIFY(QSettings(Path("settings.ini"), QSettings::IniFormat)
                    .value(QStringLiteral("Warnings/HideCompressionWarning"))
                    .toBool());
    }

    // File dialogs, the set dialogs among them, start in the home folder,
    // then in the last folder used.
    void fileDialogsStartAtHomeThenTheLastFolder()
    {
        QVERIFY(QDir().mkpath(Path("picked")));
        host->openAnswers.push_back({Path("picked/x.txt")});
        W<QPushButton>("AddFilesBitBtn")->click();
        QCOMPARE(host->Last(TKind::OpenFiles)->request.directory, QDir::homePath());
        W<QPushButton>("AddFilesBitBtn")->click();
        QCOMPARE(host->Last(TKind::OpenFiles)->request.directory, Path("picked"));

        // The set dialogs too, and a set saved elsewhere moves the start there.
        W<QPushButton>("OpenSetBitBtn")->click();
        QCOMPARE(host->Last(TKind::OpenFiles)->request.directory, Path("picked"));
        QVERIFY(QDir().mkpath(Path("sets")));
        host->saveAnswers.push_back(Path("sets/mine.bfs"));
        W<QPushButton>("SaveSetAsBitBtn")->click();
        QCOMPARE(host->Last(TKind::SaveFile)->request.directory, Path("picked"));
        W<QPushButton>("AddFilesBitBtn")->click();
        QCOMPARE(host->Last(TKind::OpenFiles)->request.directory, Path("sets"));
    }

    // Alt+Up and Alt+Down move the selected entry; both buttons are tab stops.
    void moveUpAndDownByKeyboard()
    {
        for (const QString& e : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}) {
            host->inputAnswers.push_back(e);
            W<QPushButton>("AddWildCardsBitBtn")->click();
        }
        auto* list = W<QListWidget>("FileListBox");
        list->setCurrentRow(2);
        dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Up, Qt::AltModifier);
        QCOMPARE(list->item(1)->text(), QStringLiteral("c"));
        QTest::keyClick(list, Qt::Key_Up, Qt::AltModifier);
        QTest::keyClick(list, Qt::Key_Down, Qt::AltModifier);
        QCOMPARE(list->item(1)->text(), QStringLiteral("c"));
        QCOMPARE(list->currentRow(), 1);
        QVERIFY(W("UpButton")->focusPolicy() & Qt::TabFocus);
        QVERIFY(W("DownButton")->focusPolicy() & Qt::TabFocus);
    }

    // The program's own boxes: the fixed text is the main text and what is
    // added goes under it; a box is wide enough for its title; Choose gives
    // the button clicked, and closing it its last; the check box's state
    // comes back.
    void theProgramsBoxesKeepTheFixedTextFirstAndFitTheirTitles()
    {
        TQtDialogHost qtHost;
        QStringList seen;
        int closes = 0;
        // Acts on the box once it shows: records it, then clicks or closes it.
        const auto answer = [&](const std::function<void(QMessageBox&)>& act) {
            QTimer::singleShot(0, [&, act] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (box == nullptr) {
                    ++closes;
                    return;
                }
                QVERIFY(box->isVisible());
                const int titleWidth = box->fontMetrics().horizontalAdvance(box->windowTitle());
                QVERIFY2(box->width() >= titleWidth + 8 * box->fontMetrics().height(),
                         qPrintable(QStringLiteral("%1 for a title of %2").arg(box->width()).arg(titleWidth)));
                seen << box->text() + QStringLiteral(" | ") + box->informativeText();
                act(*box);
            });
        };
        answer([](QMessageBox& box) { box.button(QMessageBox::Ok)->click(); });
        QCOMPARE(qtHost.MessageDlg(dialog.get(), QStringLiteral("Cannot write to archive\n/a/b.bck: No space left"),
                                   TMsgDlgType::mtError, mbOK),
                 TModalResult::mrOk);
        answer([](QMessageBox& box) { box.buttons().at(1)->click(); });
        const QStringList buttons{QStringLiteral("&Skip"), QStringLiteral("Skip &All"), QStringLiteral("S&top")};
        QCOMPARE(qtHost.Choose(dialog.get(), QStringLiteral("Cannot read file\n/x: denied\nSkip?"), TMsgDlgType::mtError,
                               buttons),
                 1);
        answer([](QMessageBox& box) { box.close(); });  // the frame's close button
        QCOMPARE(qtHost.Choose(dialog.get(), QStringLiteral("Cannot read file\n/x: denied"), TMsgDlgType::mtError, buttons),
                 2);
        answer([](QMessageBox& box) {
            box.checkBox()->setChecked(true);
            box.button(QMessageBox::Yes)->click();
        });
        bool hide = false;
        QCOMPARE(qtHost.MessageDlgWithCheck(dialog.get(), QStringLiteral("Compress?"), TMsgDlgType::mtConfirmation,
                                            mbYes | mbNo, QStringLiteral("Do not show this again"), hide),
                 TModalResult::mrYes);
        QVERIFY(hide);
        QCOMPARE(closes, 0);
        QCOMPARE(seen, (QStringList{"Cannot write to archive | /a/b.bck: No space left",
                                    "Cannot read file | /x: denied\nSkip?", "Cannot read file | /x: denied",
                                    "Compress? | "}));
    }

    // The window resizes: every control stays within a 1280x720 screen at
    // 125% (1024x576 logical, less the frame and a panel), and the lists
    // and the details grow with the window.
    void theWindowFitsASmallScreenAndGrows()
    {
        QVERIFY2(dialog->minimumWidth() <= 1024, qPrintable(QString::number(dialog->minimumWidth())));
        QVERIFY2(dialog->minimumHeight() <= 540, qPrintable(QString::number(dialog->minimumHeight())));
        QVERIFY(dialog->maximumWidth() > 2000);
        dialog->resize(dialog->minimumSize());
        QApplication::processEvents();
        const QSize list = W("FileListBox")->size();
        const QSize details = W("MeFiles")->size();
        dialog->resize(dialog->minimumSize() + QSize(300, 200));
        W<QTabWidget>("PageControl1")->setCurrentIndex(1);
        QApplication::processEvents();
        W<QTabWidget>("PageControl1")->setCurrentIndex(0);
        QApplication::processEvents();
        QVERIFY(W("FileListBox")->width() > list.width() && W("FileListBox")->height() > list.height());
        W<QTabWidget>("PageControl1")->setCurrentIndex(1);
        QApplication::processEvents();
        QVERIFY(W("MeFiles")->width() > details.width() && W("MeFiles")->height() > details.height());
    }
};

QTEST_MAIN(TOutcomeTest)
#include "outcome_test.moc"
