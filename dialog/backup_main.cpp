// backup: the dialog program. One window; closing it ends the program.
//
// backup [FILE.bfs | FILE.bck]: see command_line.h. Exit status 2 for a
// command line it cannot use.
#include "Main.h"
#include "command_line.h"
#include "platform/process_setup.h"

#include <QApplication>

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    using namespace backup;
    SetUpProcess();

    // Answered before Qt is started: they need no display.
    switch (TerminalQuestion({argv + 1, argv + argc})) {
    case TStartAction::saHelp: std::cout << HelpText(); return 0;
    case TStartAction::saVersion: std::cout << VersionText(); return 0;
    default: break;
    }

    QApplication app(argc, argv);  // takes Qt's own options out of argv
    QApplication::setApplicationName(QStringLiteral("backup"));
    QApplication::setApplicationDisplayName(QStringLiteral("Backup"));
    QApplication::setApplicationVersion(QStringLiteral(BACKUP_VERSION));
    // Lets the desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("backup"));

    const TCommandLine line = ParseCommandLine({argv + 1, argv + argc});
    if (line.Action == TStartAction::saUsageError) {
        std::cerr << "backup: " << line.Error << "\nTry 'backup --help'.\n";
        return 2;
    }

    TBackupDialog dialog;
    dialog.show();
    const QString file = QString::fromLocal8Bit(line.File);
    if (line.Kind == TStartFileKind::sfSet)
        dialog.OpenBackupSet(file);
    else if (line.Kind == TStartFileKind::sfArchive)
        dialog.OpenArchiveOnRestorePage(file);
    return QApplication::exec();
}
