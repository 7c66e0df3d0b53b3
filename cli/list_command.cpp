// bck list ARCHIVE [--json]: every file of every volume with its date and size.
#include "archive_command.h"
#include "archive_text.h"
#include "commands.h"
#include "error_output.h"
#include "attribute_text.h"
#include "walk_json.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>

namespace bck {

namespace {

// Files are printed from a callback while Check walks the archive; attributes, the JSON summary
// and the verdict follow from the finished report. So the lines of files met before a fault are
// already out when the error is named.
class TListCommand : public TArchiveCommand {
public:
    TListCommand() : TArchiveCommand("list", "List every file of every volume: date, size, name") {}

private:
    void AddOptions(CLI::App& cmd) override
    {
        cmd.add_flag("--json", json_, "Print one JSON object per file and a summary, one to a line");
        cmd.footer("Exit status: 0 every volume was read to the end, 1 the archive is damaged or a volume is missing, "
                   "2 a usage error.");
    }

    int Run() override
    {
        TEvents events(*this);
        events.showProgress = false;  // a list is quick and its lines are the output
        backup::TCheckOptions walk;
        // The early return keeps standard output pure JSON, one object to a line. The lambda holds
        // this, and Check uses it before Run returns.
        walk.onEntry = [this](const backup::TCheckedEntry& e) {
            if (json_) {
                PrintJsonLine(EntryJson(e));
                return;
            }
            char size[32];
            // The width of 12 only pads: 1536 gets eight spaces in front, and a longer number
            // pushes the name to the right. Even the longest 64-bit value, 20 characters with its
            // sign, fits the buffer.
            std::snprintf(size, sizeof size, "%12lld", static_cast<long long>(e.size));
            std::cout << FormatDosTime(e.dosTime) << "  " << size << "  " << EscapeControls(e.name) << '\n';
        };
        const backup::TArchiveCheck report = Check(walk, events);
        // The attributes come at the archive's end: kind, mode, owner and
        // link target of everything the backup met, after the files.
        for (const backup::TAttrRecord& record : report.attributes) {
            // JSON output carries the attributes in any case, plain text only with -v.
            if (json_)
                PrintJsonLine(AttributesJson(record));
            else if (verbose_)
                std::cout << AttributesLine(record) << '\n';
        }
        if (json_)
            PrintJsonLine(SummaryJson(report));
        std::cout.flush();
        // Tested before completeness, so that a walk the user broke off is not reported as a
        // damaged archive.
        if (TInterruptGuard::Interrupted())
            return kExitFailed;
        if (!report.complete) {
            PrintError(report.fault + " (in " + ShownVolume(report) + ")");
            return kExitFailed;
        }
        if (verbose_)
            std::cerr << Counted(report.files, "file", "files") << ", " << report.bytes << " bytes, "
                      << Counted(report.volumes, "volume", "volumes") << '\n';
        return kExitOk;
    }

    std::string ShownVolume(const backup::TArchiveCheck& report) const
    {
        return FromStandardInput() ? ShownName() : report.faultVolume;
    }

    bool json_ = false;
};

}  // namespace

void RegisterListCommand(CLI::App& app, int& exitCode)
{
    TArchiveCommand::Register(app, exitCode, std::make_shared<TListCommand>());
}

}  // namespace bck
