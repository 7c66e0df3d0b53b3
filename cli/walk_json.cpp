#include "walk_json.h"

#include "archive_text.h"

#include <iostream>

namespace bck {

nlohmann::json EntryJson(const backup::TCheckedEntry& entry)
{
    return {{"type", "file"}, {"name", entry.name}, {"dos_time", entry.dosTime}, {"size", entry.size}};
}

nlohmann::json SummaryJson(const backup::TArchiveCheck& report)
{
    nlohmann::json summary = {{"type", "summary"},
                              {"complete", report.complete},
                              {"files", report.files},
                              {"bytes", report.bytes},
                              {"total_size", report.decodedAll},
                              {"volumes", report.volumes},
                              {"chunks", report.chunks},
                              {"stored_chunks", report.storedChunks}};
    summary["fault"] = report.complete ? nlohmann::json(nullptr) : nlohmann::json(report.fault);
    return summary;
}

void PrintJsonLine(const nlohmann::json& value)
{
    std::cout << EscapeJsonControls(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) << '\n';
}

}  // namespace bck
