// The program's start: what its command line asks for, which folder it
// works in, and the set or archive it was started with.
#include "Main.h"
#include "backup_dialog_peer.h"
#include "command_line.h"
#include "program_folder.h"
// GCC 12 takes the host's moved-from std::optional<QString> for uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include "scripted_dialog_host.h"
#pragma GCC diagnostic pop

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

#include <cstdlib>
#include <memory>
#include <sys/stat.h>

using namespace backup;

// addColumn and QFETCH carry their values in a QVariant, so an enum used as a test column must be
// known to the metatype system.
Q_DECLARE_METATYPE(backup::TStartAction)
Q_DECLARE_METATYPE(backup::TStartFileKind)

namespace {

// A failed QVERIFY or QCOMPARE returns from this helper alone: the test is marked as failed, but
// its caller goes on. An existing file is truncated, so the same path may be written again, as
// MakeArchive does with Ledger.dbf.
void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Converts to the UTF-8 strings the command line functions take. The list holds the arguments
// alone, without a program name in front.
std::vector<std::string> Args(const QStringList& list)
{
    std::vector<std::string> args;
    for (const QString& a : list)
        args.push_back(a.toStdString());
    return args;
}

}  // namespace

// Tests of the start in three groups: parsing the command line, choosing the program's folder, and
// opening the file given. The dialog is a real one. It works in a temporary folder and shows its
// messages through the scripted host, so a test can check that nothing was shown.
class TStartupTest : public QObject {
    Q_OBJECT

private:
    // Declared in the order they depend on each other: the dialog is built from a plain pointer to
    // the host and from a path inside dir. Destruction in reverse order, like cleanup, takes the
    // dialog away first.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<TScriptedDialogHost> host;
    std::unique_ptr<TBackupDialog> dialog;

    // Finds a control by its object name and type. A missing one ends the whole run through
    // qFatal, so callers may use the result without a null check. The default type is enough where
    // a test needs just the widget's identity or whether it is enabled.
    template <class T = QWidget>
    T* W(const char* name)
    {
        T* w = dialog->findChild<T*>(QString::fromLatin1(name));
        if (w == nullptr)
            qFatal("no control named %s", name);
        return w;
    }
    QString Path(const QString& name) const { return dir->filePath(name); }
    // A real archive of one small file, titled by its name, as the Restore
    // page reads it.
    void MakeArchive(const QString& path)
    {
        // mkpath also succeeds when the folder is already there, which matters because several
        // archives go into the same one.
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        WriteAll(Path("Ledger.dbf"), "customer;balance\n");
        TBackupDialogTestPeer peer(*dialog);
        // The title is the file name without its last extension, so OLD.BCK is titled OLD. The
        // Restore page test looks for this text to prove that the right archive was read.
        peer.Component().BackupTitle = QFileInfo(path).completeBaseName().toStdString();
        QVERIFY(peer.Component().Backup({Path("Ledger.dbf").toStdString()}, path.toStdString()));
    }

private slots:
    // Qt Test calls this before each test function and again before each data row, so no row sees
    // files or dialog state left by another.
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        // The folder must exist before the dialog is told to work in it; the default set is
        // written there.
        QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("program")));
        host = std::make_unique<TScriptedDialogHost>();
        dialog = std::make_unique<TBackupDialog>(host.get(), Path("program").toStdString());
        dialog->show();
    }

    // Runs after a failed test too. The dialog goes before the host it was given a pointer to, and
    // the temporary folder goes last, once nothing uses its files.
    void cleanup()
    {
        dialog.reset();
        host.reset();
        dir.reset();
    }

    // --- the command line -----------------------------------------------------

    void terminalQuestions_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<TStartAction>("action");
        QTest::newRow("nothing") << QStringList{} << TStartAction::saRun;
        QTest::newRow("--help") << QStringList{"--help"} << TStartAction::saHelp;
        // The question counts wherever it stands, even behind a file name.
        QTest::newRow("-h after a file") << QStringList{"a.bck", "-h"} << TStartAction::saHelp;
        QTest::newRow("--version after Qt's options")
            << QStringList{"-platform", "offscreen", "--version"} << TStartAction::saVersion;
        // After -- an argument is a file name, whatever it looks like, so this is an ordinary
        // start.
        QTest::newRow("a file named --help after --") << QStringList{"--", "--help"} << TStartAction::saRun;
    }

    void terminalQuestions()
    {
        QFETCH(QStringList, args);
        QFETCH(TStartAction, action);
        QCOMPARE(TerminalQuestion(Args(args)), action);
    }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<TStartAction>("action");
        QTest::addColumn<TStartFileKind>("kind");
        QTest::addColumn<QString>("error");  // a part of the message
        const auto run = TStartAction::saRun;
        const auto error = TStartAction::saUsageError;
        QTest::newRow("no file") << QStringList{} << run << TStartFileKind::sfNone << "";
        QTest::newRow("a set") << QStringList{"Weekly.bfs"} << run << TStartFileKind::sfSet << "";
        // The extension is matched without regard to case.
        QTest::newRow("an archive in capitals") << QStringList{"OLD.BCK"} << run << TStartFileKind::sfArchive << "";
        QTest::newRow("a name like an option, after --")
            << QStringList{"--", "-night.bck"} << run << TStartFileKind::sfArchive << "";
        // The error column holds a fragment, not the full message, so the wording around it may
        // change without breaking the row.
        QTest::newRow("an unknown option") << QStringList{"--bogus"} << error << TStartFileKind::sfNone
                                           << "unknown option --bogus";
        QTest::newRow("two files") << QStringList{"Weekly.bfs", "OLD.BCK"} << error << TStartFileKind::sfNone
                                   << "one file at a time";
        QTest::newRow("another kind of file") << QStringList{"notes.txt"} << error << TStartFileKind::sfNone
                                              << "neither a backup set (.bfs) nor an archive (.bck)";
        // The test writes OLD.002 beforehand, so the refusal comes from its extension and not from
        // a missing file.
        QTest::newRow("a later volume") << QStringList{"OLD.002"} << error << TStartFileKind::sfNone
                                        << "neither a backup set";
        // This name is not among the files the test writes, and its extension is a valid one, so
        // the check for existence is what refuses it.
        QTest::newRow("a missing archive") << QStringList{"gone.bck"} << error << TStartFileKind::sfNone
                                           << "gone.bck: no such file";
        // Existing is not enough: the name must belong to a file, and a folder gets the same
        // message as a missing one.
        QTest::newRow("a folder named like an archive") << QStringList{"folder.bck"} << error
                                                        << TStartFileKind::sfNone << "no such file";
    }

    void commandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(TStartAction, action);
        QFETCH(TStartFileKind, kind);
        QFETCH(QString, error);
        // Each file holds the same single byte, so the kind a row expects can come from the name
        // alone.
        for (const char* name : {"Weekly.bfs", "OLD.BCK", "-night.bck", "notes.txt", "OLD.002"})
            WriteAll(Path(QString::fromLatin1(name)), "x");
        QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("folder.bck")));
        const QString cwd = QDir::currentPath();
        // The rows give bare names, which are looked up in the current folder.
        QVERIFY(QDir::setCurrent(dir->path()));
        const TCommandLine line = ParseCommandLine(Args(args));
        // Put back before the first check, since a failing check returns at once and would leave
        // the later tests in a folder that cleanup deletes.
        QDir::setCurrent(cwd);

        QCOMPARE(line.Action, action);
        QCOMPARE(line.Kind, kind);
        QVERIFY2(QString::fromStdString(line.Error).contains(error), line.Error.c_str());
        // The file comes last in the rows that name one. For "--", "-night.bck" the result must be
        // "-night.bck", without the separator.
        if (action == TStartAction::saRun && kind != TStartFileKind::sfNone)
            QCOMPARE(QString::fromStdString(line.File), args.constLast());
    }

    void helpAndVersionNameTheProgram()
    {
        QVERIFY(QString::fromStdString(HelpText()).startsWith("Usage: backup [FILE]"));
        // BACKUP_VERSION must be a string literal: the compiler joins it with the texts on either
        // side.
        QCOMPARE(QString::fromStdString(VersionText()), QStringLiteral("backup " BACKUP_VERSION "\n"));
    }

    // --- the program's folder ------------------------------------------------

    void programFolder_data()
    {
        QTest::addColumn<bool>("writable");
        QTest::addColumn<QString>("xdgDataHome");
        QTest::addColumn<QString>("folder");
        // A writable executable folder wins even though XDG_DATA_HOME is set. The result gains a
        // closing slash: /opt/backup/bin becomes /opt/backup/bin/.
        QTest::newRow("a build or portable copy") << true << "/data" << "/opt/backup/bin/";
        QTest::newRow("installed") << false << "" << "/home/sam/.local/share/backup/";
        QTest::newRow("installed, XDG_DATA_HOME set") << false << "/data/sam" << "/data/sam/backup/";
        // The XDG base directory rules accept absolute paths only, so "data" is passed over and
        // the folder below the home folder is taken.
        QTest::newRow("installed, a relative XDG_DATA_HOME is ignored")
            << false << "data" << "/home/sam/.local/share/backup/";
    }

    void programFolder()
    {
        QFETCH(bool, writable);
        QFETCH(QString, xdgDataHome);
        QFETCH(QString, folder);
        // The inputs are passed in, so the choice is tested without touching the real environment
        // or needing these folders on disk.
        TProgramFolderInputs in;
        in.ExecutableFolder = "/opt/backup/bin";
        in.XdgDataHome = xdgDataHome.toStdString();
        in.Home = "/home/sam";
        std::string asked;
        // Stands in for the disk check. It also notes which folder was asked about, which must be
        // the executable's own, as given and without the closing slash.
        in.IsWritable = [&](const std::string& f) {
            asked = f;
            return writable;
        };
        QCOMPARE(QString::fromStdString(ChooseProgramFolder(in)), folder);
        QCOMPARE(QString::fromStdString(asked), QStringLiteral("/opt/backup/bin"));
    }

    void dataFolderIsCreatedPrivateOnFirstUse()
    {
        // An executable folder that cannot be written to (here: one that is
        // not there) sends the program to the data folder, made on the spot.
        const QByteArray saved = qgetenv("XDG_DATA_HOME");
        // The environment belongs to the whole process, hence the saved value. It is put back
        // before the checks, because a failing one would return early.
        qputenv("XDG_DATA_HOME", Path("data/home").toLocal8Bit());
        const std::string folder = ProgramFolder(Path("no-such-bin").toStdString());
        // A null array means the variable was not set at all, which differs from being set to an
        // empty text, so it is removed again.
        if (saved.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", saved);

        // Three levels were missing here: data, home and backup.
        QCOMPARE(QString::fromStdString(folder), Path("data/home/backup/"));
        struct stat st {};
        QCOMPARE(stat(folder.c_str(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        // The mask drops the file type bits and keeps the permissions: full access for the owner,
        // none for group and others.
        QCOMPARE(st.st_mode & 0777, 0700u);
        // Parents made on the way must be just as private as the last folder.
        QCOMPARE(stat(Path("data").toLocal8Bit().constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0700u);
    }

    void createDefaultSetWritesIntoTheProgramFolder()
    {
        // click() runs the connected slots before it returns, so the file can be looked for on the
        // next line without waiting.
        W<QPushButton>("DefaultSetBitBtn")->click();
        QVERIFY(QFileInfo::exists(Path("program/Default.bfs")));
    }

    // --- the file the program was started with -----------------------------

    void aSetOpensOnTheBackupPage()
    {
        // Named relative to the current folder, as a shell passes it; the set
        // is saved back to the same file later.
        QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("sets")));
        // Entries in [Files] are numbered from 0. The second one carries a switch after a space,
        // and the list must show it unchanged.
        WriteAll(Path("sets/Weekly.bfs"), "[Title]\r\nTitle=Weekly\r\n[Save File Details]\r\nSaveFileDetails=1\r\n"
                                          "[Backup Mode]\r\nBackupMode=1\r\n[CompressionLevel]\r\nCompressionLevel=2\r\n"
                                          "[Files]\r\n0=/srv/data/*.dbf\r\n1=/srv/data/reports /s\r\n");
        const QString cwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir->path()));
        dialog->OpenBackupSet(QStringLiteral("sets/Weekly.bfs"));
        QDir::setCurrent(cwd);

        TBackupDialogTestPeer peer(*dialog);
        QCOMPARE(W<QTabWidget>("PageControl1")->currentWidget(), W("BackupTabSheet"));
        // The name is kept as a full path, so a save still reaches this file after the current
        // folder has changed back.
        QCOMPARE(QString::fromStdString(peer.SetFileName()), Path("sets/Weekly.bfs"));
        // Filling the controls from the file must not count as an edit by the user.
        QVERIFY(!peer.Modified());
        QCOMPARE(W<QLineEdit>("BackupSetEdit")->text(), QStringLiteral("Weekly.bfs"));
        QCOMPARE(W<QLineEdit>("BackupTitleEdit")->text(), QStringLiteral("Weekly"));
        auto* list = W<QListWidget>("FileListBox");
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->item(1)->text(), QStringLiteral("/srv/data/reports /s"));
        QVERIFY(W("BackupBitBtn")->isEnabled());
        QVERIFY(host->shown.empty());
    }

    void anArchiveIsSelectedOnTheRestorePage_data()
    {
        QTest::addColumn<QString>("archive");  // below the temporary folder
        QTest::addColumn<bool>("relative");
        QTest::newRow("in a folder of archives") << "archives/b.bck" << false;
        QTest::newRow("named in capitals") << "archives/OLD.BCK" << false;
        QTest::newRow("given relative to the current folder") << "archives/b.bck" << true;
        QTest::newRow("in a hidden folder") << ".cache/b.bck" << false;
    }

    void anArchiveIsSelectedOnTheRestorePage()
    {
        QFETCH(QString, archive);
        QFETCH(bool, relative);
        const QString folder = QFileInfo(Path(archive)).absolutePath();
        // The wanted archive gets two neighbours in its folder, so the page has to pick it out by
        // name; being the sole entry would prove nothing.
        MakeArchive(folder + "/a.bck");
        MakeArchive(Path(archive));
        MakeArchive(folder + "/c.bck");
        // Whatever the host recorded while the archives were made is dropped, so the later check
        // sees only messages from the opening.
        host->shown.clear();

        const QString cwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir->path()));
        dialog->OpenArchiveOnRestorePage(relative ? archive : Path(archive));
        QDir::setCurrent(cwd);

        QCOMPARE(W<QTabWidget>("PageControl1")->currentWidget(), W("RestoreTabSheet"));
        auto* archives = W<QListWidget>("FileListBox1");
        // All three must be listed, OLD.BCK included, so the list's filter ignores case as well.
        QCOMPARE(archives->count(), 3);
        QVERIFY(archives->currentItem() != nullptr);
        QCOMPARE(archives->currentItem()->text(), QFileInfo(archive).fileName());
        // A Qt list keeps its current item apart from its selection, so both are checked: exactly
        // one selected, and it is the current one.
        QCOMPARE(archives->selectedItems(), QList<QListWidgetItem*>{archives->currentItem()});
        QVERIFY(W("RestoreBitBtn")->isEnabled());
        QVERIFY(folder.startsWith(W<QComboBox>("DriveComboBox1")->currentText()));
        if (!archive.startsWith('.')) {  // the folder tree does not show hidden folders
            auto* tree = W<QTreeView>("DirectoryListBox1");
            // The cast relies on the tree using the file system model directly; with a proxy model
            // in between it would be invalid.
            QCOMPARE(static_cast<QFileSystemModel*>(tree->model())->filePath(tree->currentIndex()), folder);
        }
        // A good archive reads without a message, and its catalogue shows.
        QVERIFY2(host->shown.empty(), host->shown.empty() ? "" : qPrintable(host->shown.front().text));
        QCOMPARE(W<QLineEdit>("ArchiveTitleEdit")->text(), QFileInfo(archive).completeBaseName());
        // MakeArchive packs one file, Ledger.dbf, so the count must be 1.
        QVERIFY(W<QLineEdit>("ArchiveContentEdit")->text().startsWith("1 files, "));
    }
};

// Supplies main() with a QApplication, which widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TStartupTest)
#include "startup_test.moc"
