// Opening the file the dialog was started with: a double-clicked set or
// archive, or one named on the command line.
#include "Main.h"

#include "ui_Main.h"

#include "text.h"

#include <QFileInfo>
#include <QFileSystemModel>
#include <QListWidget>
#include <QTreeView>

#include <memory>

namespace backup {

namespace {

// The folder model reads folders in the background, so the tree can only
// scroll to a deep folder once the folders above it have been read.
void KeepFolderInView(QTreeView* tree, QFileSystemModel* model, const QString& folder)
{
    if (model->filePath(tree->currentIndex()) != folder)
        return;  // not in the tree (a hidden folder)
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(model, &QFileSystemModel::directoryLoaded, tree,
                                   [tree, model, folder, connection](const QString& loaded) {
                                       const QModelIndex current = tree->currentIndex();
                                       if (model->filePath(current) != folder) {
                                           QObject::disconnect(*connection);  // the user has moved on
                                           return;
                                       }
                                       tree->scrollTo(current, QAbstractItemView::PositionAtCenter);
                                       if (loaded == folder)
                                           QObject::disconnect(*connection);
                                   });
}

}  // namespace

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
        const QString folder = archive.absolutePath();
        ShowFolder(folder);
        KeepFolderInView(ui->DirectoryListBox1, FFolderModel, folder);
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
