// The Restore page's browsing controls: the drive box lists the mounted
// volumes' roots, the folder tree shows the chosen drive's folders, and the
// archive list the ".bck" files of the chosen folder.
#include "Main.h"

#include "ui_Main.h"

#include "text.h"

#include <QDir>
#include <QFileSystemModel>
#include <QStorageInfo>

#include <set>

namespace backup {

void TBackupDialog::SetUpBrowser()
{
    std::set<QString> roots;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes())
        if (volume.isValid() && volume.isReady())
            roots.insert(volume.rootPath());
    roots.insert(QDir::rootPath());
    for (const QString& root : roots)
        ui->DriveComboBox1->addItem(root);

    FFolderModel = new QFileSystemModel(this);
    FFolderModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    FFolderModel->setRootPath(QDir::rootPath());
    ui->DirectoryListBox1->setModel(FFolderModel);
    for (int column = 1; column < FFolderModel->columnCount(); ++column)
        ui->DirectoryListBox1->hideColumn(column);
}

void TBackupDialog::ShowFolder(const QString& folder)
{
    const QString path = QDir::cleanPath(QDir(folder).absolutePath());
    // The drive is the volume whose root is the longest start of the path.
    int drive = 0;
    for (int i = 0; i < ui->DriveComboBox1->count(); ++i) {
        const QString root = ui->DriveComboBox1->itemText(i);
        const bool under = path == root || path.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
        if (under && root.size() > ui->DriveComboBox1->itemText(drive).size())
            drive = i;
    }
    {
        const QSignalBlocker quiet(ui->DriveComboBox1);
        ui->DriveComboBox1->setCurrentIndex(drive);
    }
    ui->DirectoryListBox1->setRootIndex(FFolderModel->index(ui->DriveComboBox1->currentText()));
    const QModelIndex index = FFolderModel->index(path);
    ui->DirectoryListBox1->setCurrentIndex(index);
    ui->DirectoryListBox1->expand(index);
    ui->DirectoryListBox1->scrollTo(index);
    ListArchives(path);
}

void TBackupDialog::ListArchives(const QString& folder)
{
    ui->FileListBox1->clear();
    const QFileInfoList archives =
        QDir(folder).entryInfoList({QStringLiteral("*.bck")}, QDir::Files, QDir::Name);
    for (const QFileInfo& archive : archives) {
        auto* item = new QListWidgetItem(archive.fileName(), ui->FileListBox1);
        item->setData(Qt::UserRole, QFile::encodeName(archive.absoluteFilePath()));
    }
}

void TBackupDialog::DriveComboBox1Change()
{
    const QString root = ui->DriveComboBox1->currentText();
    ShowFolder(FDriveFolders.value(root, root));
    UpdateControls();
}

void TBackupDialog::DirectoryListBox1Change()
{
    const QString folder = FFolderModel->filePath(ui->DirectoryListBox1->currentIndex());
    if (folder.isEmpty())
        return;
    FDriveFolders.insert(ui->DriveComboBox1->currentText(), folder);
    ListArchives(folder);
    UpdateControls();
}

void TBackupDialog::FileListBox1Click()
{
    UpdateControls();
}

void TBackupDialog::rbOrigpathClick()
{
    UpdateControls();
}

}  // namespace backup
