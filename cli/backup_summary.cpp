/*
 * Builds the single-line JSON object that closes a backup run, from the finished run report and
 * the archive name. Each kind of left-out item becomes a fixed string key.
 */
#include "backup_summary.h"

#include "archive_text.h"

#include <nlohmann/json.hpp>

namespace bck {

const char* LeftOutKindKey(backup::TLeftOutKind kind)
{
    switch (kind) {
    case backup::TLeftOutKind::CacheFolder: return "cache_folder";
    case backup::TLeftOutKind::Trash: return "trash";
    case backup::TLeftOutKind::Excluded: return "excluded";
    case backup::TLeftOutKind::Hidden: return "hidden";
    case backup::TLeftOutKind::Socket: return "socket";
    case backup::TLeftOutKind::Device: return "device";
    case backup::TLeftOutKind::Pipe: return "pipe";
    }
    // Reached only by a value outside the cases above, so the caller still gets a string to print.
    return "other";
}

std::string BackupSummaryJson(const backup::TRunReport& report, const std::string& archive)
{
    nlohmann::json j = nlohmann::json::object();
    // An empty name becomes null, which a reader cannot mistake for a file name.
    j["archive"] = archive.empty() ? nlohmann::json(nullptr) : nlohmann::json(archive);
    j["complete"] = report.completed;
    j["files"] = report.counts.fileCount;
    j["files_done"] = report.counts.filesDone;
    j["total_size"] = report.counts.totalSize;
    j["bytes_written"] = report.counts.bytesWritten;
    j["volumes"] = report.volumes;
    j["compression_rate"] = backup::CompressionRate(report.counts);
    nlohmann::json leftOut = nlohmann::json::array();
    for (const backup::TLeftOut& item : report.leftOut)
        leftOut.push_back({{"kind", LeftOutKindKey(item.kind)}, {"path", item.path}});
    j["left_out"] = std::move(leftOut);
    j["unmatched"] = report.unmatched;
    j["warnings"] = report.warnings;
    // Indent -1 keeps the object on one line. The replace handler turns invalid UTF-8, which a
    // path may hold, into U+FFFD; the default handler would throw.
    return EscapeJsonControls(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace bck
