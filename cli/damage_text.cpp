/*
 * Turns a damage report into text lines or JSON lines for the details, and into one closing
 * sentence or object for the totals. Both forms read the same report and change nothing in it. The
 * caller's TDamageLines value decides the wording: verify says nothing about writing, a dry run
 * says what would be written, a restore what was. Names and reasons from the archive pass through
 * EscapeControls or SetText before they are printed.
 */
#include "damage_text.h"

#include "archive_text.h"
#include "error_output.h"
#include "walk_json.h"

#include <iostream>

namespace bck {

namespace {

// The length selects the form. Negative means that the end is unknown, and offset 0 is then left
// out, as the region covers the volume from its start. Zero marks a single place. Otherwise both
// numbers are told: offset 512 and length 20 give "at offset 512, 20 bytes".
std::string RegionText(const backup::TDamagedRegion& r)
{
    std::string where = EscapeControls(r.volume);
    if (r.length < 0)
        return where + (r.offset == 0 ? "" : " from offset " + std::to_string(r.offset)) + ": " + EscapeControls(r.what);
    if (r.length == 0)
        return where + " at offset " + std::to_string(r.offset) + ": " + EscapeControls(r.what);
    return where + " at offset " + std::to_string(r.offset) + ", " + Counted(r.length, "byte", "bytes") + ": " +
           EscapeControls(r.what);
}

}  // namespace

// Prints damaged files first, then lost files, then regions, each with a label padded to nine
// columns.
void PrintDamageLines(const backup::TDamageReport& damage, TDamageLines who)
{
    const bool restoring = who != TDamageLines::Verify;
    for (const backup::TDamagedEntry& e : damage.entries) {
        std::cout << "damaged  " << EscapeControls(e.name) << ": ";
        // Every chunk was read: the why is the whole story.
        if (e.checksumFails)
            std::cout << EscapeControls(e.why);
        else
            std::cout << "lost bytes " << backup::LostRangesText(e.lost);
        if (!e.why.empty() && !e.checksumFails)
            std::cout << " (" << EscapeControls(e.why) << ")";
        // An empty writtenAs means that no file came of the entry. Verify never writes, so for it
        // the line simply ends here.
        if (!e.writtenAs.empty())
            std::cout << (who == TDamageLines::DryRun ? "; would be written as " : "; written as ")
                      << EscapeControls(e.writtenAs);
        else if (restoring)
            std::cout << (who == TDamageLines::DryRun ? "; would not be written" : "; not written");
        std::cout << '\n';
    }
    // Only lost files whose names are known get a line; the unnamed ones appear in the totals
    // alone.
    for (const std::string& name : damage.lostEntries)
        std::cout << "lost     " << EscapeControls(name) << '\n';
    for (const backup::TDamagedRegion& r : damage.regions)
        std::cout << "region   " << RegionText(r) << '\n';
}

std::string DamageSummary(const backup::TDamageReport& damage, TDamageLines who)
{
    const bool restoring = who != TDamageLines::Verify;
    std::int64_t written = 0;
    for (const backup::TDamagedEntry& e : damage.entries)
        written += e.writtenAs.empty() ? 0 : 1;
    // With 2 names in lostEntries and unnamedLost at 3, the summary says 5 lost whole, although
    // PrintDamageLines lists 2.
    const std::int64_t lost = static_cast<std::int64_t>(damage.lostEntries.size()) + damage.unnamedLost;
    std::string text = restoring ? Counted(damage.filesWhole, "file", "files") + " found whole, " +
                                       Counted(static_cast<std::int64_t>(damage.entries.size()), "damaged file",
                                               "damaged files") +
                                       " (" + std::to_string(written) +
                                       (who == TDamageLines::DryRun ? " would be written" : " written") +
                                       " as .damaged), "
                                 : Counted(damage.filesWhole, "file", "files") + " whole, " +
                                       Counted(static_cast<std::int64_t>(damage.entries.size()), "damaged file",
                                               "damaged files") +
                                       ", ";
    text += std::to_string(lost) + " lost whole, " + Counted(damage.UnreadableBytes(), "byte", "bytes") +
            " of the archive unreadable or belonging to no file (" +
            Counted(static_cast<std::int64_t>(damage.regions.size()), "damaged region", "damaged regions") + ")";
    // Tells how far the contents could be held to checksums. When no checksums were read and there
    // are no damaged regions either, nothing is added, since then no damage could explain their
    // absence.
    if (damage.checksums == backup::TChecksumState::Checked)
        text += "; " + (damage.checksummed == 1 ? std::string("1 file held to its checksum")
                                                 : std::to_string(damage.checksummed) + " files held to their checksums");
    else if (damage.checksums == backup::TChecksumState::Damaged)
        text += "; the attributes entry is damaged: no checksum could be checked";
    else if (!damage.regions.empty())
        text += "; no attributes entry was read (none, or lost in the damage): no checksum could be checked";
    return text;
}

// Prints one complete object per line, so a reader can handle each as it comes and tell them apart
// by "type".
void PrintDamageJson(const backup::TDamageReport& damage)
{
    for (const backup::TDamagedEntry& e : damage.entries) {
        nlohmann::json json = {{"type", "damaged"}};
        SetText(json, "name", e.name);
        json["lost"] = nlohmann::json::array();
        // A negative length means an unknown end and becomes null, which keeps it distinct from a
        // length of 0. Regions below follow the same rule.
        for (const backup::TLostRange& r : e.lost)
            json["lost"].push_back({{"offset", r.offset},
                                    {"length", r.length < 0 ? nlohmann::json(nullptr) : nlohmann::json(r.length)},
                                    {"exact", r.exact}});
        json["sound_bytes"] = e.soundBytes;
        json["checksum_fails"] = e.checksumFails;
        SetText(json, "why", e.why);
        // Null says that no file was written for the entry.
        if (e.writtenAs.empty())
            json["written_as"] = nullptr;
        else
            SetText(json, "written_as", e.writtenAs);
        PrintJsonLine(json);
    }
    for (const std::string& name : damage.lostEntries) {
        nlohmann::json json = {{"type", "lost"}};
        SetText(json, "name", name);
        PrintJsonLine(json);
    }
    for (const backup::TDamagedRegion& r : damage.regions) {
        nlohmann::json json = {{"type", "region"}};
        SetText(json, "volume", r.volume);
        json["offset"] = r.offset;
        json["length"] = r.length < 0 ? nlohmann::json(nullptr) : nlohmann::json(r.length);
        SetText(json, "what", r.what);
        PrintJsonLine(json);
    }
}

// Returns the totals instead of printing them, so the caller decides where they go. "lost_whole"
// adds named and unnamed files just as DamageSummary does, and the two must stay in step.
nlohmann::json DamageSummaryJson(const backup::TDamageReport& damage)
{
    return {{"type", "damage"},
            {"files_whole", damage.filesWhole},
            {"damaged", damage.entries.size()},
            {"lost_whole", damage.lostEntries.size() + static_cast<std::size_t>(damage.unnamedLost)},
            {"unreadable_bytes", damage.UnreadableBytes()},
            {"regions", damage.regions.size()},
            {"checksums", damage.checksums == backup::TChecksumState::Checked   ? "checked"
                          : damage.checksums == backup::TChecksumState::Damaged ? "damaged"
                                                                                 : "none"},
            {"checksummed", damage.checksummed}};
}

// Adds each part only when it is known. Volume a.bck, offset 4096, entry x/y and reason "bad
// chunk" give "The archive is damaged in a.bck at offset 4096 (entry x/y): bad chunk".
std::string StopLine(const backup::TDamageReport& damage)
{
    std::string line = "The archive is damaged in " + EscapeControls(damage.stopVolume);
    // Offset 0 is a real place and is told; only a negative one means unknown.
    if (damage.stopOffset >= 0)
        line += " at offset " + std::to_string(damage.stopOffset);
    if (!damage.stopEntry.empty())
        line += " (entry " + EscapeControls(damage.stopEntry) + ")";
    if (!damage.stopWhat.empty())
        line += ": " + EscapeControls(damage.stopWhat);
    return line;
}

}  // namespace bck
