/*
 * Turns one attributes record into a line of text or a JSON object, and compares a record with
 * what stands on disk. The three public functions keep no state and do not depend on each other;
 * TimeText is shared, so the listing and the comparison write times alike. The comparison covers
 * kind, link target, mode, owner and time, but neither the checksum nor the link group.
 */
#include "attribute_text.h"

#include "archive_text.h"
#include "platform/sha256.h"
#include "walk_json.h"

#include <cstdio>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace bck {

namespace {

// The time is given in the local time zone, or as "?" when the seconds cannot be converted. The
// fraction is padded to nine digits, since 5 nanoseconds must read .000000005 and not .5.
std::string TimeText(std::int64_t sec, std::uint32_t nsec)
{
    const std::time_t t = static_cast<std::time_t>(sec);
    std::tm tm{};
    char text[64] = "?";
    if (::localtime_r(&t, &tm) != nullptr)
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09u", static_cast<unsigned>(nsec));
    return std::string(text) + frac;
}

// A number stands in for each name that is empty, on its own side: user "sam" with no group name
// and gid 20 gives "sam/20".
std::string OwnerText(const backup::TAttrRecord& r)
{
    return (r.user.empty() ? std::to_string(r.uid) : r.user) + "/" + (r.group.empty() ? std::to_string(r.gid) : r.group);
}

}  // namespace

std::string AttributesLine(const backup::TAttrRecord& r)
{
    std::string line = backup::ModeText(r.mode) + "  " + OwnerText(r) + "  " + TimeText(r.mtimeSec, r.mtimeNsec) +
                       "  " + backup::AttrKindName(r.kind) + "  " + EscapeControls(r.path);
    if (r.kind == backup::TAttrKind::Link)
        line += " -> " + EscapeControls(r.target);
    return line;
}

nlohmann::json AttributesJson(const backup::TAttrRecord& r)
{
    nlohmann::json json = {{"type", "attributes"}, {"kind", backup::AttrKindName(r.kind)}};
    SetText(json, "name", r.path);
    // An unchanged record ends here with its kind and name, so readers of the JSON must not count
    // on the other keys.
    if (r.kind == backup::TAttrKind::Unchanged)
        return json;
    json["mode"] = backup::ModeText(r.mode);
    json["uid"] = r.uid;
    json["gid"] = r.gid;
    SetText(json, "user", r.user);
    SetText(json, "group", r.group);
    json["mtime_sec"] = r.mtimeSec;
    json["mtime_nsec"] = r.mtimeNsec;
    if (r.kind == backup::TAttrKind::Link)
        SetText(json, "target", r.target);
    // Zero means that the file belongs to no link group, and the key is then left out.
    if (r.linkGroup != 0)
        json["link_group"] = r.linkGroup;
    if (!r.checksum.empty())
        json["sha256"] = backup::HexText(r.checksum);
    return json;
}

std::string AttributeDifferences(const backup::TAttrRecord& r, const std::string& target)
{
    if (r.kind == backup::TAttrKind::Unchanged)
        return {};
    struct stat st {};
    // lstat looks at a link itself; stat would follow it and compare the file it leads to.
    if (::lstat(target.c_str(), &st) != 0)
        return "missing";
    const mode_t kind = r.kind == backup::TAttrKind::File     ? S_IFREG
                        : r.kind == backup::TAttrKind::Folder ? S_IFDIR
                        : r.kind == backup::TAttrKind::Link   ? S_IFLNK
                                                              : S_IFIFO;
    // With another kind of object there, comparing mode, owner or time would say nothing useful,
    // so this is the only difference reported.
    if ((st.st_mode & S_IFMT) != kind)
        return std::string("not a ") + backup::AttrKindName(r.kind);
    std::vector<std::string> diffs;
    if (r.kind == backup::TAttrKind::Link) {
        // readlink adds no terminating zero, so the text is built from the count it returns. The
        // spare byte lets a target that has grown since lstat show up as longer.
        std::vector<char> buffer(static_cast<std::size_t>(st.st_size) + 1);
        const ssize_t n = ::readlink(target.c_str(), buffer.data(), buffer.size());
        if (n < 0 || std::string(buffer.data(), static_cast<std::size_t>(n)) != r.target)
            diffs.push_back("link target \"" + EscapeControls(n < 0 ? std::string() : std::string(buffer.data(), static_cast<std::size_t>(n))) +
                            "\", archive \"" + EscapeControls(r.target) + "\"");
    } else if ((st.st_mode & 07777) != r.mode) {
        // Only permission, set-id and sticky bits are compared: 0100644 on disk counts as 0644.
        // Links are left out of this test by the branch above.
        diffs.push_back("mode " + backup::ModeText(st.st_mode) + ", archive " + backup::ModeText(r.mode));
    }
    if (st.st_uid != r.uid || st.st_gid != r.gid)
        diffs.push_back("owner " + std::to_string(st.st_uid) + "/" + std::to_string(st.st_gid) + ", archive " +
                        std::to_string(r.uid) + "/" + std::to_string(r.gid));
    // A folder's time changes with what is put in it; a link's is rarely kept.
    if (r.kind != backup::TAttrKind::Folder && r.kind != backup::TAttrKind::Link &&
        (st.st_mtim.tv_sec != r.mtimeSec || static_cast<std::uint32_t>(st.st_mtim.tv_nsec) != r.mtimeNsec))
        diffs.push_back("time " + TimeText(st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)) +
                        ", archive " + TimeText(r.mtimeSec, r.mtimeNsec));
    std::string text;
    // The separator goes in front of every part but the first, so no differences give the empty
    // string that means agreement.
    for (const std::string& d : diffs)
        text += (text.empty() ? "" : "; ") + d;
    return text;
}

}  // namespace bck
