/*
 * Parses profile text into lines grouped by section, answers lookups from that model, and turns it
 * back into text. Parse keeps each line's raw text beside its split name and value, and fills two
 * kinds of index: section name to position in FSections, and key name to position in a section's
 * lines. Reads go through FindKey and interpret the stored value on each call, while WriteString
 * changes the model in memory. Nothing reaches the disk until UpdateFile or UpdateFileInPlace
 * hands Text() to the file replacement functions.
 */
#include "ini_file.h"

#include "file_replace.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace backup {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The result is a view into the caller's bytes, so it must not outlive them; text of nothing but
// blanks gives an empty view.
std::string_view TrimBlanks(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Bytes outside A to Z pass through unchanged, so the letters of a UTF-8 name beyond ASCII match
// only byte for byte.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = LowerAscii(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Far more than any set holds; a larger file is no set, and reading it would
// only fill the memory.
constexpr std::int64_t kMaxSetFileSize = 16 * 1024 * 1024;

// The bytes of a readable regular file of at most kMaxSetFileSize bytes.
// Anything else (missing, a folder, a FIFO or device that could block or
// never end, a read error) gives nullopt, and why in error.
std::optional<std::string> ReadRegularFile(const std::string& path, std::string& error)
{
    // An empty name is not tried at all and leaves error as it was, so LoadError() stays empty for
    // it.
    if (path.empty())
        return std::nullopt;
    try {
        TFileStream file(path, TFileStream::TMode::OpenRegular);
        std::string text;
        char buffer[16384];
        for (;;) {
            const std::size_t n = file.Read(buffer, sizeof buffer);
            if (n == 0)
                break;
            // Counted while reading and before the append, so text never grows past the limit; a
            // file of exactly 16777216 bytes is still accepted.
            if (static_cast<std::int64_t>(text.size() + n) > kMaxSetFileSize) {
                error = "it is larger than " + std::to_string(kMaxSetFileSize / (1024 * 1024)) +
                        " MiB, more than any backup set holds";
                return std::nullopt;
            }
            text.append(buffer, n);
        }
        return text;
    } catch (const EStreamError& e) {
        error = e.what();
        return std::nullopt;
    }
}

}  // namespace

std::string ProfileValue(std::string_view raw)
{
    std::string_view v = TrimBlanks(raw);
    // The length test keeps a lone quote character as a value. Blanks inside the quotes survive
    // because trimming came first, and just one pair goes: ""x"" gives "x" with its quotes.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return std::string(v);
}

std::string QuoteProfileValue(std::string_view value)
{
    const bool blankEdge = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()));
    // A value that already has matching quotes needs a second pair, since reading strips one: 'a'
    // is stored as "'a'" and reads back as 'a'. Mismatched ends such as 'a" are stored bare.
    const bool quotedAlready =
        value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front();
    if (blankEdge || quotedAlready)
        return "\"" + std::string(value) + "\"";
    return std::string(value);
}

std::optional<std::int32_t> ParseProfileInteger(std::string_view text)
{
    // A bare "0x" fails the length test and is then refused by the decimal loop at the x, as is a
    // signed form such as "-0x10".
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        // Hexadecimal: up to 32 bits, taken as a two's complement value.
        std::uint64_t value = 0;
        for (char c : text.substr(2)) {
            const int d = HexDigit(c);
            if (d < 0)
                return std::nullopt;
            value = value * 16 + static_cast<unsigned>(d);
            // Tested after each digit, so the 64-bit sum cannot overflow however long the text is;
            // leading zeros do no harm. "0xFFFFFFFF" passes and becomes -1.
            if (value > 0xFFFFFFFFu)
                return std::nullopt;
        }
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    }
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // Empty text and a sign on its own are no integers.
    if (text.empty())
        return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        // The bound is one above the largest positive value because the sign is applied later:
        // "-2147483648" has to get through here, and "2147483648" is turned away below.
        if (value > 2147483648LL)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > 2147483647LL)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

TIniFile::TIniFile(std::string FileName) : FFileName(std::move(FileName))
{
    // A failed read throws no stream error; it leaves an empty profile with FLoaded false, whereas
    // a readable empty file sets it true. FFileName is kept either way, so a later UpdateFile
    // would write only what was set since. Callers that must keep the file's other lines check
    // Loaded() first.
    if (std::optional<std::string> text = ReadRegularFile(FFileName, FLoadError)) {
        FLoaded = true;
        Parse(*text);
    }
}

TIniFile TIniFile::FromText(std::string_view text, std::string FileName)
{
    TIniFile ini;
    ini.FFileName = std::move(FileName);
    ini.FLoaded = true;
    ini.Parse(text);
    return ini;
}

bool TIniFile::TNameLess::operator()(std::string_view a, std::string_view b) const
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Compared as unsigned so that the order does not depend on whether char is signed.
        const auto x = static_cast<unsigned char>(LowerAscii(a[i]));
        const auto y = static_cast<unsigned char>(LowerAscii(b[i]));
        if (x != y)
            return x < y;
    }
    // With equal beginnings the shorter name comes first, so "Files" sorts before "Files2", while
    // "FILES" and "files" compare as the same name.
    return a.size() < b.size();
}

void TIniFile::Parse(std::string_view text)
{
    if (text.substr(0, 3) == "\xEF\xBB\xBF")  // a UTF-8 mark left by an editor
        text.remove_prefix(3);
    while (!text.empty()) {
        // Without a further line feed the rest is the last line and text becomes empty, which ends
        // the loop. A final line feed adds no blank line, so reading and writing again does not
        // lengthen the file.
        const std::size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);

        TLine l;
        l.raw = std::string(line);
        const std::string_view t = TrimBlanks(line);
        if (t.empty() || t.front() == ';') {
            l.kind = TLine::TKind::Other;
        } else if (t.front() == '[') {
            l.kind = TLine::TKind::Section;
            std::string_view name = t.substr(1);
            // The last bracket closes the name: "[a]b] x" names the section "a]b". Without one,
            // the rest of the line is the name.
            const std::size_t close = name.rfind(']');
            if (close != std::string_view::npos)
                name = name.substr(0, close);
            l.name = std::string(TrimBlanks(name));
        } else {
            l.kind = TLine::TKind::Key;
            // A line without "=" is wholly a name with an empty value; "A=b=c" gives name "A" and
            // value "b=c".
            const std::size_t eq = t.find('=');
            l.hasEquals = eq != std::string_view::npos;
            l.name = std::string(TrimBlanks(t.substr(0, eq)));
            if (l.hasEquals)
                l.value = std::string(t.substr(eq + 1));
        }

        if (l.kind == TLine::TKind::Section) {
            // Must come before the section is added and l is moved from, as the current size is
            // the new section's index. A repeated name keeps its first index; the later section is
            // still stored and written back, but lookups do not reach it.
            FSectionIndex.try_emplace(l.name, FSections.size());
            FSections.emplace_back().header = std::move(l);
        } else if (FSections.empty()) {
            // Keys ahead of any section land here too, kept as text that no read can find.
            FPreamble.push_back(std::move(l.raw));
        } else if (l.kind == TLine::TKind::Key) {
            // The tail has to move before AppendKey takes its index from lines.size(). For A=1, a
            // blank line and B=2, lines becomes A, blank, B, and B is indexed at 2.
            TSection& section = FSections.back();
            // The lines since the last key are no longer the section's end.
            for (TLine& between : section.tail)
                section.lines.push_back(std::move(between));
            section.tail.clear();
            AppendKey(section, std::move(l));
        } else {
            FSections.back().tail.push_back(std::move(l));
        }
    }
}

void TIniFile::AppendKey(TSection& section, TLine key)
{
    // The size before push_back is the key's own index. Lines are only ever appended, so indexes
    // stay valid. A duplicate name is refused by the map, which leaves first false, yet its line
    // is kept for Text().
    key.first = section.keys.try_emplace(key.name, section.lines.size()).second;
    section.lines.push_back(std::move(key));
}

// The pointer leads into FSections and may dangle once a WriteString adds a section, so it is for
// immediate use.
const TIniFile::TSection* TIniFile::FindSection(std::string_view Section) const
{
    const auto it = FSectionIndex.find(Section);
    return it == FSectionIndex.end() ? nullptr : &FSections[it->second];
}

const TIniFile::TLine* TIniFile::FindKey(std::string_view Section, std::string_view Ident) const
{
    const TSection* section = FindSection(Section);
    if (section == nullptr)
        return nullptr;
    const auto it = section->keys.find(Ident);
    return it == section->keys.end() ? nullptr : &section->lines[it->second];
}

std::string TIniFile::ReadString(std::string_view Section, std::string_view Ident, const std::string& Default) const
{
    const TLine* key = FindKey(Section, Ident);
    return key != nullptr ? ProfileValue(key->value) : Default;
}

std::int32_t TIniFile::ReadInteger(std::string_view Section, std::string_view Ident, std::int32_t Default) const
{
    const TLine* key = FindKey(Section, Ident);
    if (key == nullptr)
        return Default;
    return ParseProfileInteger(ProfileValue(key->value)).value_or(Default);
}

std::vector<std::pair<std::string, std::string>> TIniFile::ReadSectionValues(std::string_view Section) const
{
    std::vector<std::pair<std::string, std::string>> result;
    const TSection* section = FindSection(Section);
    if (section == nullptr)
        return result;
    for (const TLine& l : section->lines)
        if (l.kind == TLine::TKind::Key && l.first)
            result.emplace_back(l.name, ProfileValue(l.value));
    return result;
}

std::vector<std::string> TIniFile::ReadSection(std::string_view Section) const
{
    std::vector<std::string> names;
    for (auto& [name, value] : ReadSectionValues(Section))
        names.push_back(std::move(name));
    return names;
}

void TIniFile::WriteString(std::string_view Section, std::string_view Ident, std::string_view Value)
{
    // A line break would end the line early and corrupt the profile (a file
    // name on this system may hold one); refuse it rather than write garbage.
    for (std::string_view part : {Section, Ident, Value})
        if (part.find_first_of("\r\n") != std::string_view::npos)
            throw EWriteError(WithReason(FFileName, "a name or value holds a line break"));
    // Quoted only after all three parts have passed the check, so a refused call leaves the
    // profile unchanged.
    const std::string stored = QuoteProfileValue(Value);

    const auto at = FSectionIndex.find(Section);
    if (at != FSectionIndex.end()) {
        TSection& section = FSections[at->second];
        if (const auto key = section.keys.find(Ident); key != section.keys.end()) {
            TLine& l = section.lines[key->second];
            l.value = stored;
            l.hasEquals = true;
            // Text() writes raw alone, so raw must be rebuilt with the value. The file's spelling
            // of the name stays, but blanks around "=" go: writing New to Title turns "title = x"
            // into "title=New".
            l.raw = l.name + "=" + l.value;
            return;
        }
    }
    TLine key;
    key.kind = TLine::TKind::Key;
    key.name = std::string(Ident);
    key.value = stored;
    key.hasEquals = true;
    key.raw = key.name + "=" + key.value;

    if (at == FSectionIndex.end()) {
        FSectionIndex.try_emplace(std::string(Section), FSections.size());
        TSection& section = FSections.emplace_back();
        section.header.kind = TLine::TKind::Section;
        section.header.name = std::string(Section);
        section.header.raw = "[" + section.header.name + "]";
        AppendKey(section, std::move(key));
        return;
    }
    // After the section's last key, ahead of any blank lines or comments that end it.
    AppendKey(FSections[at->second], std::move(key));
}

void TIniFile::WriteInteger(std::string_view Section, std::string_view Ident, std::int32_t Value)
{
    WriteString(Section, Ident, std::to_string(Value));
}

// Lines that were not updated come out as read, apart from their line ends; a leading UTF-8 mark
// is not written back.
std::string TIniFile::Text() const
{
    std::string text;
    const auto put = [&text](const std::string& raw) {
        text += raw;
        text += "\r\n";
    };
    for (const std::string& raw : FPreamble)
        put(raw);
    for (const TSection& section : FSections) {
        put(section.header.raw);
        for (const TLine& l : section.lines)
            put(l.raw);
        for (const TLine& l : section.tail)
            put(l.raw);
    }
    return text;
}

void TIniFile::UpdateFile() const
{
    ReplaceFileContents(FFileName, Text());
}

void TIniFile::UpdateFileInPlace() const
{
    // The text is complete before the file is opened. Unlike UpdateFile, this cannot create a
    // missing file.
    RewriteFileInPlace(FFileName, Text());
}

}  // namespace backup
