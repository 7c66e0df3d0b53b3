/*
 * Turns a stored name into the path to write, working on text alone without asking the disk.
 * RestoreTargetName splits the name, resolves its parts and joins them under the normalised
 * folder, and every path it returns has passed WithinSystemLimits. Each objection leaves through
 * Refuse as an exception, so a caller gets a whole path or none.
 */
#include "restore/restore_names.h"

#include <climits>
#include <vector>

namespace backup {

namespace {

bool IsDriveLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

[[noreturn]] void Refuse(const std::string& storedName, const std::string& why)
{
    throw ERestoreNameError(CannotRestoreMessage(storedName, why));
}

// The folder and file parts of a stored name below its root.
std::vector<std::string> NameParts(const std::string& name)
{
    // The first character picks the rules: "/home/a:b" gives "", "home", "a:b", while
    // "c:\data\a.dbf" starts at 2 and gives "", "data", "a.dbf".
    const bool posix = !name.empty() && name[0] == '/';
    std::size_t start = 0;
    if (!posix && name.size() >= 2 && IsDriveLetter(name[0]) && name[1] == ':')
        start = 2;  // the drive prefix is the root
    std::vector<std::string> parts;
    std::string part;
    for (std::size_t i = start; i < name.size(); ++i) {
        const char c = name[i];
        const bool separator = posix ? c == '/' : (c == '\\' || c == '/' || c == ':');
        if (separator) {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    // Pushed even when empty, so the list always has a last part, and a name ending in a separator
    // shows an empty file name.
    parts.push_back(part);
    return parts;
}

// A name the system could not open is damage, refused before any folder is
// made for it (and before a path of many thousand parts costs anything).
const std::string& WithinSystemLimits(const std::string& storedName, const std::string& target)
{
    // PATH_MAX counts the closing NUL, hence >= here; NAME_MAX does not, hence > for the parts.
    if (target.size() >= PATH_MAX)
        Refuse(storedName, "the name is longer than the system allows");
    std::size_t start = 0;
    while (start < target.size()) {
        std::size_t end = target.find('/', start);
        if (end == std::string::npos)
            end = target.size();
        if (end - start > NAME_MAX)
            Refuse(storedName, "a part of the name is longer than the system allows");
        start = end + 1;
    }
    // This may refer to a caller's temporary: copy it within the same statement, as the returns by
    // value below do.
    return target;
}

bool IsFileName(const std::string& part)
{
    return !part.empty() && part != "." && part != "..";
}

}  // namespace

std::string PrintableText(const std::string& text)
{
    std::string shown = text;
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
    // letters would turn into "?".
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return shown;
}

std::string CannotRestoreMessage(const std::string& name, const std::string& why)
{
    return "Cannot restore \"" + PrintableText(name) + "\": " + why;
}

std::string NormalizeTargetPath(const std::string& targetPath)
{
    if (targetPath.empty())
        return {};
    std::string path = targetPath;
    // Stops at one character so that the root survives: "///" becomes "/", and "/out//" becomes
    // "/out" and then "/out/".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path == "/" ? path : path + '/';
}

std::string RestoreTargetName(const std::string& storedName, const std::string& targetPath, bool fullPath)
{
    // Comes first because system calls end a path at a NUL and would open a shorter name than the
    // one checked.
    if (storedName.find('\0') != std::string::npos)
        Refuse(storedName, "the name holds a NUL character");

    const std::string target = NormalizeTargetPath(targetPath);
    if (target.empty()) {
        if (storedName.empty() || storedName[0] != '/')
            Refuse(storedName, "it is not an absolute path of this system; restore it into a folder");
        return WithinSystemLimits(storedName, storedName);
    }

    const std::vector<std::string> parts = NameParts(storedName);
    // Tested for both forms of target. With full paths it also means that the last part is kept,
    // so the result is never the folder itself.
    if (!IsFileName(parts.back()))
        Refuse(storedName, "the name has no file name");
    if (!fullPath)
        return WithinSystemLimits(storedName, target + parts.back());

    // Resolve "." and ".." here, not in the file system: a ".." after a
    // folder that is a symbolic link would otherwise lead somewhere else.
    std::vector<std::string> kept;
    for (const std::string& part : parts) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            // For "/a/../../b" the first ".." takes "a" away and the second finds nothing left, so
            // the name is refused; "/a/../b" gives "b".
            if (kept.empty())
                Refuse(storedName, "the name leaves the target folder");
            kept.pop_back();
        } else {
            kept.push_back(part);
        }
    }
    std::string result = target;
    // target already ends in "/", so the first part gets no separator: "/out/" with "data" and
    // "a.dbf" gives "/out/data/a.dbf".
    for (std::size_t i = 0; i < kept.size(); ++i)
        result += (i == 0 ? "" : "/") + kept[i];
    return WithinSystemLimits(storedName, result);
}

}  // namespace backup
