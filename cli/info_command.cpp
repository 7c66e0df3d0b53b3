// bck info ARCHIVE [--json]: the catalogue, from the front of the archive only.
#include "archive_command.h"
#include "format/archive_format.h"
#include "archive_text.h"
#include "read/catalogue.h"
#include "walk_json.h"
#include "commands.h"
#include "error_output.h"

#include "platform/exceptions.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

namespace bck {

namespace {

nlohmann::json DetailsJson(const std::vector<std::string>& lines)
{
    nlohmann::json details = nlohmann::json::array();
    for (const std::string& line : lines) {
        backup::TFileDetails d;
        nlohmann::json entry = nlohmann::json::object();
        if (!backup::ParseFileDetailsLine(line, d)) {
            SetText(entry, "path", line);
            entry["dos_time"] = -1;
            entry["size"] = nullptr;
            details.push_back(entry);
            continue;
        }
        std::int64_t size = 0;
        const auto [end, ec] = std::from_chars(d.size.data(), d.size.data() + d.size.size(), size);
        SetText(entry, "path", d.path);
        entry["dos_time"] = d.dosTime;
        if (ec == std::errc() && end == d.size.data() + d.size.size())
            entry["size"] = size;
        else
            entry["size"] = nullptr;
        details.push_back(entry);
    }
    return details;
}

void PrintText(const backup::TArchiveHeader& header, const std::vector<std::string>& lines)
{
    std::cout << "Title:      " << EscapeControls(header.title) << '\n'
              << "Files:      " << header.fileCount << '\n'
              << "Total size: " << header.totalSize << " bytes (file data and file-details list)\n";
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

class TInfoCommand : public TArchiveCommand {
public:
    TInfoCommand() : TArchiveCommand("info", "Show an archive's title, totals and file-details list") {}

private:
    void AddOptions(CLI::App& cmd) override
    {
        cmd.add_flag("--json", json_, "Print the catalogue as JSON");
        cmd.footer("Reads only the front of the archive; -q leaves out the file-details list.\n"
                   "Exit status: 0 the catalogue was read, 1 it could not be, 2 a usage error.");
    }

    int Run() override
    {
        TEvents events(*this);
        events.showProgress = false;
        backup::TCatalogueOptions options;
        options.archiveName = ArchiveName();
        options.inStream = Input();
        const backup::TCatalogue catalogue = backup::ReadCatalogue(options, Context(events));
        if (catalogue.error) {
            PrintRunError(catalogue.error);
            return kExitFailed;
        }
        const std::vector<std::string>& lines = catalogue.lines;
        const backup::TArchiveHeader& header = catalogue.header;

        if (json_) {
            nlohmann::json info = nlohmann::json::object();
            SetText(info, "title", header.title);
            info["file_count"] = header.fileCount;
            info["total_size"] = header.totalSize;
            info["details"] = DetailsJson(lines);
            // Names are the file system's bytes; bytes that are no UTF-8 become
            // U+FFFD, with the bytes themselves beside them in base64.
            std::cout << EscapeJsonControls(info.dump(2, ' ', false, nlohmann::json::error_handler_t::replace))
                      << '\n';
        } else {
            PrintText(header, quiet_ ? std::vector<std::string>() : lines);
        }
        return kExitOk;
    }

    bool json_ = false;
};

}  // namespace

void RegisterInfoCommand(CLI::App& app, int& exitCode)
{
    TArchiveCommand::Register(app, exitCode, std::make_shared<TInfoCommand>());
}

}  // namespace bck
