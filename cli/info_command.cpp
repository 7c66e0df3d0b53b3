// bck info ARCHIVE [--json]: the catalogue, from the front of the archive only.
#include "archive_command.h"
#include "format/archive_format.h"
#include "format/details_lines.h"
#include "archive_text.h"
#include "read/catalogue.h"
#include "walk_json.h"
#include "commands.h"
#include "error_output.h"

#include "platform/exceptions.h"

#include <CLI/CLI.hpp>
#include <optional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

namespace bck {

namespace {

nlohmann::json DetailsEntryJson(std::string_view line)
{
    backup::TFileDetails d;
    nlohmann::json entry = nlohmann::json::object();
    if (!backup::ParseFileDetailsLine(line, d)) {
        SetText(entry, "path", std::string(line));
        entry["dos_time"] = -1;
        entry["size"] = nullptr;
        return entry;
    }
    // A plain decimal number, or null: never a negative size.
    const std::optional<std::int64_t> size = backup::DetailsLineSize(line);
    SetText(entry, "path", d.path);
    entry["dos_time"] = d.dosTime;
    if (size)
        entry["size"] = *size;
    else
        entry["size"] = nullptr;
    return entry;
}

std::string JsonText(const nlohmann::json& value)
{
    return EscapeJsonControls(value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The catalogue as one JSON object, the text that dump(2) of the whole would
// give, written entry by entry: a million files never stand in memory as
// JSON values at once. The keys come in dump's order, "details" first.
void PrintJson(std::ostream& out, const nlohmann::json& rest, const backup::TDetailsLines& lines)
{
    out << "{\n  \"details\": [";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string entry = JsonText(DetailsEntryJson(lines[i]));
        std::string indented;
        indented.reserve(entry.size() + 64);
        for (const char c : entry) {
            indented += c;
            if (c == '\n')
                indented += "    ";
        }
        out << (i == 0 ? "\n    " : ",\n    ") << indented;
    }
    out << (lines.empty() ? "]" : "\n  ]");
    // The other keys, as dump writes them inside the object.
    const std::string others = JsonText(rest);
    if (others != "{}")
        out << ",\n" << others.substr(2, others.size() - 4) << "\n";
    else
        out << "\n";
    out << "}\n";
}

// The total as the catalogue knows it: exact, or only the least it can be.
std::string TotalText(const backup::TCatalogue& catalogue)
{
    const backup::TTotalSize& total = catalogue.totalSize;
    if (!total.atLeast)
        return std::to_string(total.bytes) + " bytes (file data and file-details list)";
    if (catalogue.header.totalSize < 0)
        return "unknown (the header's total is damaged)";
    return "at least " + std::to_string(total.bytes) +
           " bytes (the header says 2 GiB or more, and no file-details list gives the sum)";
}

void PrintText(const backup::TCatalogue& catalogue, const backup::TDetailsLines& lines)
{
    const backup::TArchiveHeader& header = catalogue.header;
    std::cout << "Title:      " << EscapeControls(header.title) << '\n'
              << "Files:      " << header.fileCount << '\n'
              << "Total size: " << TotalText(catalogue) << '\n';
    if (lines.empty())
        return;
    std::cout << "Details:\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        backup::TFileDetails d;
        if (backup::ParseFileDetailsLine(lines[i], d))
            std::cout << "  " << FormatDosTime(d.dosTime) << "  " << EscapeControls(d.size) << "  "
                      << EscapeControls(d.path) << '\n';
        else
            std::cout << "  " << EscapeControls(std::string(lines[i])) << '\n';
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
        const backup::TDetailsLines& lines = catalogue.lines;
        const backup::TArchiveHeader& header = catalogue.header;

        if (json_) {
            // An exact total, or null and the least it can be.
            nlohmann::json info = nlohmann::json::object();
            SetText(info, "title", header.title);
            info["file_count"] = header.fileCount;
            if (catalogue.totalSize.atLeast) {
                info["total_size"] = nullptr;
                info["total_size_at_least"] = catalogue.totalSize.bytes;
            } else {
                info["total_size"] = catalogue.totalSize.bytes;
            }
            // Names are the file system's bytes; bytes that are no UTF-8 become
            // U+FFFD, with the bytes themselves beside them in base64.
            PrintJson(std::cout, info, lines);
        } else {
            static const backup::TDetailsLines none;
            PrintText(catalogue, quiet_ ? none : lines);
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
