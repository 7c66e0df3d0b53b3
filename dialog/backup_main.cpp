// backup: the dialog program. One window; closing it ends the program.
#include "Main.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("backup"));
    QApplication::setApplicationDisplayName(QStringLiteral("Backup"));

    backup::TBackupDialog dialog;
    dialog.show();
    return QApplication::exec();
}
