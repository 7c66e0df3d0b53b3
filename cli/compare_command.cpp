// bck compare ARCHIVE [--to DIR] [--full-path]: decodes every file and
// compares it byte for byte with the file where a restore would write it.
// Stored chunks carry no check value, so this is how a level-none archive is
// checked against the files it came from.
#include "archive_text.h"
#include "attribute_text.h"
#include "archive_command.h"
#include "commands.h"
#include "error_output.h"

#include "restore/restore_names.h"
#include "platform/exceptions.h"
#include "platform/file_system.h"
#include "platform/stream.h"

#include <CLI/CLI.hpp>
#include <cstring>
#include <set>
#include <iostream>
#include <memory>
#include <vector>

namespace bck {

namespace {

// One file of the archive against the file on disk, as its data come.
class TFileComparison {
public:
    // Opens the target at once and keeps a reference to problem, so the caller's string must
    // outlive this object. While that string is empty, no difference has been found; text in it is
    // the result for the file.
    TFileComparison(const std::string& target, std::string& problem) : problem_(problem)
    {
        try {
            file_ = std::make_unique<backup::TFileStream>(target, backup::TFileStream::TMode::OpenRead);
        } catch (const backup::EStreamError& e) {
            // A target that exists but cannot be opened gets the stream's own message, so it is
            // not taken for a missing one.
            problem_ = backup::FileExists(target) ? e.what() : "missing";
        }
    }

    void Compare(const std::uint8_t* data, std::size_t size)
    {
        // Once a problem is known, the rest of the data is skipped. This also covers a failed
        // open, after which file_ is null.
        if (!problem_.empty())
            return;
        buffer_.resize(size);
        try {
            // Each read goes on where the last one ended, so the data must come in file order
            // without gaps. A short read means that the file on disk ends early; testing it first
            // keeps memcmp to a buffer that was filled completely.
            if (file_->Read(buffer_.data(), size) != size || std::memcmp(buffer_.data(), data, size) != 0)
                problem_ = "differs";
        } catch (const backup::EStreamError& e) {
            problem_ = e.what();
        }
    }

    // Compare cannot notice extra data at the end. With 10 bytes stored and 12 on disk, every
    // Compare matches, and the one byte more that can be read here gives "differs".
    void Finish()
    {
        std::uint8_t byte = 0;
        if (problem_.empty() && file_->Read(&byte, 1) != 0)
            problem_ = "differs";  // the file on disk is longer
    }

private:
    std::string& problem_;
    std::unique_ptr<backup::TFileStream> file_;
    std::vector<std::uint8_t> buffer_;
};

// Works in two passes: contents are compared while the archive is decoded, attributes afterwards
// from the records the walk collected. Nothing on disk is written.
class TCompareCommand : public TArchiveCommand {
public:
    TCompareCommand()
        : TArchiveCommand("compare", "Compare every file byte for byte with the file where a restore would write it")
    {
    }

private:
    void AddOptions(CLI::App& cmd) override
    {
        cmd.add_option("--to", to_, "Compare with the files below this folder; without it, with the stored places")
            ->type_name("DIR");
        cmd.add_flag("--full-path", fullPath_, "With --to: the stored folders below the folder, as restore keeps them");
        cmd.footer("Prints every file that differs or is missing.\n"
                   "Exit status: 0 all files are identical, 1 some differ or are missing (or the archive is damaged), "
                   "2 a usage error.");
    }

    void CheckOptions() const override
    {
        // Thrown as TUsageError, which stands for exit status 2, since the flag would otherwise
        // have no folder to apply to.
        if (fullPath_ && to_.empty())
            throw TUsageError("--full-path needs --to: without it the stored places are compared");
    }

    int Run() override
    {
        const std::string folder = backup::NormalizeTargetPath(to_);
        std::string target;
        std::string problem;
        std::unique_ptr<TFileComparison> comparison;
        std::int32_t same = 0, different = 0, attributesDiffer = 0;
        std::set<std::string> toldFiles;  // differ in content: their attributes go untold

        TEvents events(*this);
        backup::TCheckOptions walk;
        walk.checksums = true;
        walk.onEntryStart = [&](const backup::TCheckedEntry& e) {
            // One string serves all entries, so it is emptied before the next comparison binds to
            // it; otherwise the last file's result would carry over.
            problem.clear();
            try {
                target = backup::RestoreTargetName(e.name, folder, fullPath_);
            } catch (const backup::ERestoreNameError& error) {
                target = backup::PrintableText(e.name);
                problem = error.what();
            }
            comparison = std::make_unique<TFileComparison>(target, problem);
        };
        walk.onData = [&](const std::uint8_t* data, std::size_t size) { comparison->Compare(data, size); };
        walk.onEntry = [&](const backup::TCheckedEntry&) {
            comparison->Finish();
            comparison.reset();
            Bar().Clear();
            if (problem.empty()) {
                ++same;
                if (verbose_)
                    std::cout << "same     " << EscapeControls(target) << '\n';
                return;
            }
            // Counted and remembered before the quiet test, so that quiet hides the line but
            // changes neither the exit status nor the attribute pass.
            ++different;
            toldFiles.insert(target);
            if (quiet_)
                return;
            // Labels fill nine columns: "differs" and "missing" have 7 letters and get 2 spaces,
            // in line with the padded "same" and "cannot".
            if (problem == "differs" || problem == "missing")
                std::cout << problem << std::string(9 - problem.size(), ' ') << EscapeControls(target) << '\n';
            else
                std::cout << "cannot   " << EscapeControls(target) << " (" << EscapeControls(problem) << ")\n";
        };
        const backup::TArchiveCheck report = Check(walk, events);
        Bar().Clear();
        std::cout.flush();
        // After an interruption the counts cover only part of the archive, so neither attributes
        // nor a total are told.
        if (TInterruptGuard::Interrupted())
            return kExitFailed;
        // Differences printed before the fault stand, but a total would claim more than was read.
        if (!report.complete) {
            PrintError(report.fault + " (in " + (FromStandardInput() ? ShownName() : report.faultVolume) + ")");
            return kExitFailed;
        }
        // Modes, owners, times and links, where the archive holds them.
        for (const backup::TAttrRecord& record : report.attributes) {
            std::string where;
            try {
                where = backup::RestoreTargetName(record.path, folder, fullPath_);
            } catch (const backup::ERestoreNameError&) {
                continue;  // told with its file, or a name that cannot be compared
            }
            if (toldFiles.count(where) != 0)
                continue;
            const std::string differs = AttributeDifferences(record, where);
            if (differs.empty() || (differs == "missing" && record.kind == backup::TAttrKind::File))
                continue;  // a missing file was told above
            // A missing folder or link arrives here too, because only records of kind File are
            // passed over when missing.
            ++attributesDiffer;
            if (!quiet_)
                std::cout << (differs == "missing" ? "missing  " : "attrs    ") << EscapeControls(where)
                          << (differs == "missing" ? "" : " (" + differs + ")") << '\n';
        }
        if (!quiet_)
            std::cout << (different == 0 ? "All " + Counted(same, "file is", "files are") + " identical"
                                         : Counted(different, "file differs", "files differ") +
                                               " or cannot be compared, " + std::to_string(same) + " identical")
                      << (attributesDiffer == 0 ? std::string()
                                                : "; " + std::to_string(attributesDiffer) +
                                                      (attributesDiffer == 1 ? " item differs" : " items differ") +
                                                      " in mode, owner, time, link or kind")
                      << '\n';
        // Both counts must be zero: 12 identical files with 1 item differing in its mode still end
        // with kExitFailed.
        return different == 0 && attributesDiffer == 0 ? kExitOk : kExitFailed;
    }

    std::string to_;
    bool fullPath_ = false;
};

}  // namespace

void RegisterCompareCommand(CLI::App& app, int& exitCode)
{
    // The options are bound to members of the command object, so it must live until parsing and
    // its callback are over; the shared pointer lets Register hold it.
    TArchiveCommand::Register(app, exitCode, std::make_shared<TCompareCommand>());
}

}  // namespace bck
