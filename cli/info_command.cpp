// bck info ARCHIVE [--json]: the catalogue, from the front of the archive only.
#include "archive_format.h"
#include "archive_text.h"
#include "backup.h"
#include "commands.h"
#include "terminal_host.h"

#include "platform/exceptions.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

namespace bck {

namespace {

struct TInfoOptions {
    std::string archive;
    bool json = false;
};

nlohmann::json DetailsJson(const backup::TStrings& lines)
{
    nlohmann::json details = nlohmann::json::array();
    for (const std::string& line : lines) {
        backup::TFileDetails d;
        if (!backup::ParseFileDetailsLine(line, d)) {
            details.push_back({{"path", line}, {"dos_time", -1}, {"size", nullptr}});
            continue;
        }
        std::int64_t size = 0;
        const auto [end, ec] = std::from_chars(d.size.data(), d.size.data() + d.size.size(), size);
        nlohmann::json entry = {{"path", d.path}, {"dos_time", d.dosTime}};
        if (ec == std::errc() && end == d.size.data() + d.size.size())
            entry["size"] = size;
        else
            entry["size"] = nullptr;
        details.push_back(entry);
    }
    return details;
}

void PrintText(const std::string& title, const backup::TBackupFile& f, const backup::TStrings& lines)
{
    std::cout << "Title:      " << EscapeControls(title) << '\n'
              << "Files:      " << f.FileCount << '\n'
              << "Total size: " << f.TotalSize << '\n';
    if (lines.empty())
        return;
    std::cout << "Details:\n";
    for (const std::string& line : lines) {
        backup::TFileDetails d;
        if (backup::ParseFileDetailsLine(line, d))
            std::cout << "  " << FormatDosTime(d.dosTime) << "  " << EscapeControls(d.size) << "  "
                      << EscapeControls(d.path) << '\n';
        else
            std::cout << "  " << EscapeControls(line) << '\n';
    }
}

int RunInfo(const TInfoOptions& options)
{
    const std::string archive = ArchiveArgument(options.archive);
    if (!CheckArchiveExists(archive))
        return kExitFailed;

    TTerminalHost host(true);
    backup::TBackupFile f(nullptr, &host);
    f.OnError = [&](backup::TObject*, int, const std::string& message) {
        std::cerr << "bck: " << EscapeControls(backup::WithReason(message, f.ErrorDetail())) << '\n';
    };
    backup::TStrings lines;
    std::string title;
    try {
        f.GetArchiveInfo(archive, &lines, title);
    } catch (const backup::EAbort&) {
        return kExitFailed;  // reported already
    }
    if (f.ErrorCode() == 5)
        return kExitFailed;  // reported already
    if (f.ErrorCode() == 6) {
        std::cerr << "bck: "
                  << EscapeControls(backup::WithReason(backup::TBackupFile::ErrorMessage(6), f.ErrorDetail())) << '\n';
        return kExitFailed;
    }

    if (options.json) {
        const nlohmann::json info = {{"title", title},
                                     {"file_count", f.FileCount},
                                     {"total_size", f.TotalSize},
                                     {"details", DetailsJson(lines)}};
        // Names are the file system's bytes; bytes that are no UTF-8 become U+FFFD.
        std::cout << EscapeJsonControls(info.dump(2, ' ', false, nlohmann::json::error_handler_t::replace)) << '\n';
    } else {
        PrintText(title, f, lines);
    }
    return kExitOk;
}

}  // namespace

void RegisterInfoCommand(CLI::App& app, int& exitCode)
{
    auto options = std::make_shared<TInfoOptions>();
    CLI::App* cmd = app.add_subcommand("info", "Show an archive's title, totals and file-details list");
    cmd->add_option("ARCHIVE", options->archive, "the archive (its first volume)")->required();
    cmd->add_flag("--json", options->json, "print the catalogue as JSON");
    cmd->callback([options, &exitCode] { exitCode = RunInfo(*options); });
}

}  // namespace bck
