// Opening the file the dialog was started with: a double-clicked set or
// archive, or one named on the command line.
#include "Main.h"

#include "ui_Main.h"

#include "text.h"

#include <QFileInfo>
#include <QListWidget>

namespace backup {

void TBackupDialog::OpenBackupSet(const QString& path)
{
    Guarded([&] {
        const std::string file = ToStdString(QFileInfo(path).absoluteFilePath());
        FOpenDialogFileName = file;
        LoadSetFile(file);
    });
}

void TBackupDialog::OpenArchiveOnRestorePage(const QString& path)
{
    Guarded([&] {
        const QFileInfo archive(path);
        ui->PageControl1->setCurrentWidget(ui->RestoreTabSheet);
        // The drive box, the folder tree and the archive list follow the folder.
        ShowFolder(archive.absolutePath());
        const QList<QListWidgetItem*> found = ui->FileListBox1->findItems(archive.fileName(), Qt::MatchExactly);
        if (!found.isEmpty()) {
            // Selecting it is the user's click: the archive's details are read.
            ui->FileListBox1->setCurrentItem(found.constFirst());
            ui->FileListBox1->scrollToItem(found.constFirst());
            ui->FileListBox1->setFocus();
        }
        UpdateControls();
    });
}

}  // namespace backup
