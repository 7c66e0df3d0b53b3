// The offer after damage: Verify found it, or a restore met it. The message
// keeps its first lines; under them, where the archive is damaged and the
// question whether to restore what is still readable. Yes runs the restore
// that goes on past damage (as bck restore --salvage does) and tells what
// came back whole and what was written as NAME.damaged.
#include "Main.h"

#include "ui_Main.h"

#include "platform/file_system.h"
#include "run/run_summary.h"
#include "text.h"

#include <QRadioButton>

namespace backup {

namespace {

QString Files(std::int64_t n)
{
    return n == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(n);
}

}  // namespace

QString DamageWhere(const TDamageReport& damage)
{
    if (!damage.stopVolume.empty()) {
        QString where = QStringLiteral("in %1").arg(ToQString(ExtractFileName(damage.stopVolume)));
        if (damage.stopOffset >= 0)
            where += QStringLiteral(" near byte %1").arg(damage.stopOffset);
        if (!damage.stopEntry.empty())
            where += QStringLiteral(", in the data of %1").arg(ToQString(damage.stopEntry));
        return where;
    }
    if (!damage.entries.empty()) {
        const TDamagedEntry& first = damage.entries.front();
        QString where = QStringLiteral("in the data of %1: %2").arg(ToQString(first.name), ToQString(first.why));
        if (damage.entries.size() > 1)
            where += QStringLiteral(", and of %1 more").arg(Files(static_cast<std::int64_t>(damage.entries.size()) - 1));
        return where;
    }
    if (!damage.regions.empty())
        return QStringLiteral("in %1 near byte %2")
            .arg(ToQString(ExtractFileName(damage.regions.front().volume)))
            .arg(damage.regions.front().offset);
    return QStringLiteral("at a place that could not be told");
}

QString TBackupDialog::SalvageFolder() const
{
    if (!ui->rbOrigpath->isChecked() && !Trim(ToStdString(ui->EdPath->text())).empty())
        return ui->EdPath->text();
    return {};
}

void TBackupDialog::OfferSalvage(const QString& message, const QString& where, const std::string& archive)
{
    // Into the folder of "Other path:"; back to the stored places only by a
    // folder the user picks, so that nothing there is replaced unasked.
    QString folder = SalvageFolder();
    QString question = message;
    if (!where.isEmpty())
        question += QStringLiteral("\nThe archive is damaged %1.").arg(where);
    QStringList buttons;
    if (!folder.isEmpty()) {
        question += QStringLiteral("\nRestore everything still readable into \"%1\"? Files that lost data are "
                                   "written beside their places as NAME.damaged.")
                        .arg(folder);
        buttons << QStringLiteral("&Yes") << QStringLiteral("Other &folder...") << QStringLiteral("&No");
    } else {
        question += QStringLiteral("\nRestore everything still readable into a folder you choose? Files that lost "
                                   "data are written beside their places as NAME.damaged.");
        buttons << QStringLiteral("Choose &folder...") << QStringLiteral("&No");
    }
    const int choice = FHost->Choose(this, question, TMsgDlgType::mtError, buttons);
    if (choice < 0 || choice == buttons.size() - 1)
        return;
    const bool pick = folder.isEmpty() || choice == 1;
    if (pick) {
        QString picked = folder.isEmpty() ? StartFolder() : folder;
        if (!FHost->SelectDirectory(this, picked) || picked.isEmpty())
            return;
        const std::string made = ToStdString(picked);
        if (!DirectoryExists(made))
            (void)ForceDirectories(made);
        RememberFolder(picked + QStringLiteral("/."));
        folder = picked;
    }
    RunSalvage(archive, ToStdString(folder), pick && ui->rbOrigpath->isChecked());
}

void TBackupDialog::RunSalvage(const std::string& archive, const std::string& target, bool fullPath)
{
    // The run's own error box would only say "Compression error": the summary
    // below says what came back.
    struct TSalvageScope {
        TBackupFile& f;
        TBackupErrorEvent onError = std::move(f.OnError);
        bool fullPath = f.RestoreFullPath;
        ~TSalvageScope()
        {
            f.Salvage = false;
            f.OnError = std::move(onError);
            f.RestoreFullPath = fullPath;
        }
    } scope{Backupfile1};
    Backupfile1.Salvage = true;
    Backupfile1.OnError = [](TObject*, int, const std::string&) {};
    Backupfile1.RestoreFilter = nullptr;
    // Picked for a restore to the stored places: the folders come along, so
    // that files of one name stay apart.
    if (fullPath)
        Backupfile1.RestoreFullPath = true;
    {
        TRunScope run(*this, TRunKind::rkRestore);
        FRunArchive = archive;
        ui->Label1->setText(QStringLiteral("Restoring what is readable ..."));
        (void)Backupfile1.Restore(archive, target);
    }
    if (FCloseWhenRunEnds)
        return;
    const TRunReport& report = Backupfile1.LastReport();
    const TDamageReport& damage = report.damage;
    std::int64_t damaged = 0;
    for (const TDamagedEntry& e : damage.entries)
        damaged += e.writtenAs.empty() ? 0 : 1;
    QString text = QStringLiteral("Restore of what is readable finished: %1 restored whole, %2 written as "
                                  "NAME.damaged into \"%3\"")
                       .arg(Files(Backupfile1.FilesDone))
                       .arg(damaged)
                       .arg(ToQString(target));
    if (damaged != 0)
        text += QStringLiteral("\nWritten as NAME.damaged, with zeros where data were lost:");
    std::size_t listed = 0;
    for (const TDamagedEntry& e : damage.entries) {
        if (e.writtenAs.empty())
            continue;
        if (listed++ == kListedNotDone) {
            text += ListLine("and " + std::to_string(damaged - static_cast<std::int64_t>(kListedNotDone)) + " more");
            break;
        }
        text += ListLine(e.writtenAs + " (lost bytes " + LostRangesText(e.lost) + ")");
    }
    const std::int64_t lost = static_cast<std::int64_t>(damage.lostEntries.size()) + damage.unnamedLost;
    if (lost != 0)
        text += QStringLiteral("\n%1 could not be read at all.").arg(Files(lost));
    if (!report.skipped.empty()) {
        text += QStringLiteral("\nNot restored:");
        for (const std::string& line : NotDoneLines(report.skipped))
            text += ListLine(line);
    }
    FHost->ShowMessage(this, text);
}

}  // namespace backup
