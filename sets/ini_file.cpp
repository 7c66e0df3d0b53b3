#include "ini_file.h"

#include "file_replace.h"
#include "platform/exceptions.h"
#include "platform/stream.h"


namespace backup {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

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
// never end, a read error) gives nullopt.
std::optional<std::string> ReadRegularFile(const std::string& path)
{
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
            if (static_cast<std::int64_t>(text.size() + n) > kMaxSetFileSize)
                return std::nullopt;
            text.append(buffer, n);
        }
        return text;
    } catch (const EStreamError&) {
        return std::nullopt;
    }
}

}  // namespace

std::string ProfileValue(std::string_view raw)
{
    std::string_view v = TrimBlanks(raw);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return std::string(v);
}

std::string QuoteProfileValue(std::string_view value)
{
    const bool blankEdge = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()));
    const bool quotedAlready =
        value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front();
    if (blankEdge || quotedAlready)
        return "\"" + std::string(value) + "\"";
    return std::string(value);
}

std::optional<std::int32_t> ParseProfileInteger(std::string_view text)
{
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        // Hexadecimal: up to 32 bits, taken as a two's complement value.
        std::uint64_t value = 0;
        for (char c : text.substr(2)) {
            const int d = HexDigit(c);
            if (d < 0)
                return std::nullopt;
            value = value * 16 + static_cast<unsigned>(d);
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
    if (text.empty())
        return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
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
    if (std::optional<std::string> text = ReadRegularFile(FFileName)) {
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

void TIniFile::Parse(std::string_view text)
{
    if (text.substr(0, 3) == "\xEF\xBB\xBF")  // a UTF-8 mark left by an editor
        text.remove_prefix(3);
    while (!text.empty()) {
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
            const std::size_t close = name.rfind(']');
            if (close != std::string_view::npos)
                name = name.substr(0, close);
            l.name = std::string(TrimBlanks(name));
        } else {
            l.kind = TLine::TKind::Key;
            const std::size_t eq = t.find('=');
            l.hasEquals = eq != std::string_view::npos;
            l.name = std::string(TrimBlanks(t.substr(0, eq)));
            if (l.hasEquals)
                l.value = std::string(t.substr(eq + 1));
        }
        FLines.push_back(std::move(l));
    }
}

std::optional<std::size_t> TIniFile::FindSection(std::string_view Section) const
{
    for (std::size_t i = 0; i < FLines.size(); ++i)
        if (FLines[i].kind == TLine::TKind::Section && SameName(FLines[i].name, Section))
            return i;
    return std::nullopt;
}

std::size_t TIniFile::SectionEnd(std::size_t header) const
{
    std::size_t i = header + 1;
    while (i < FLines.size() && FLines[i].kind != TLine::TKind::Section)
        ++i;
    return i;
}

std::optional<std::size_t> TIniFile::FindKey(std::string_view Section, std::string_view Ident) const
{
    const std::optional<std::size_t> header = FindSection(Section);
    if (!header)
        return std::nullopt;
    const std::size_t end = SectionEnd(*header);
    for (std::size_t i = *header + 1; i < end; ++i)
        if (FLines[i].kind == TLine::TKind::Key && SameName(FLines[i].name, Ident))
            return i;
    return std::nullopt;
}

std::string TIniFile::ReadString(std::string_view Section, std::string_view Ident, const std::string& Default) const
{
    const std::optional<std::size_t> key = FindKey(Section, Ident);
    return key ? ProfileValue(FLines[*key].value) : Default;
}

std::int32_t TIniFile::ReadInteger(std::string_view Section, std::string_view Ident, std::int32_t Default) const
{
    const std::optional<std::size_t> key = FindKey(Section, Ident);
    if (!key)
        return Default;
    return ParseProfileInteger(ProfileValue(FLines[*key].value)).value_or(Default);
}

std::vector<std::pair<std::string, std::string>> TIniFile::ReadSectionValues(std::string_view Section) const
{
    std::vector<std::pair<std::string, std::string>> result;
    const std::optional<std::size_t> header = FindSection(Section);
    if (!header)
        return result;
    const std::size_t end = SectionEnd(*header);
    for (std::size_t i = *header + 1; i < end; ++i) {
        const TLine& l = FLines[i];
        if (l.kind != TLine::TKind::Key)
            continue;
        bool seen = false;
        for (const auto& [name, value] : result)
            seen = seen || SameName(name, l.name);
        if (!seen)
            result.emplace_back(l.name, ProfileValue(l.value));
    }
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
    const std::string stored = QuoteProfileValue(Value);
    if (const std::optional<std::size_t> key = FindKey(Section, Ident)) {
        TLine& l = FLines[*key];
        l.value = stored;
        l.hasEquals = true;
        l.raw = l.name + "=" + l.value;
        return;
    }
    TLine key;
    key.kind = TLine::TKind::Key;
    key.name = std::string(Ident);
    key.value = stored;
    key.hasEquals = true;
    key.raw = key.name + "=" + key.value;

    std::optional<std::size_t> header = FindSection(Section);
    if (!header) {
        TLine section;
        section.kind = TLine::TKind::Section;
        section.name = std::string(Section);
        section.raw = "[" + section.name + "]";
        FLines.push_back(std::move(section));
        FLines.push_back(std::move(key));
        return;
    }
    // After the section's last key, ahead of any blank lines or comments that end it.
    std::size_t at = *header + 1;
    for (std::size_t i = *header + 1; i < SectionEnd(*header); ++i)
        if (FLines[i].kind == TLine::TKind::Key)
            at = i + 1;
    FLines.insert(FLines.begin() + static_cast<std::ptrdiff_t>(at), std::move(key));
}

void TIniFile::WriteInteger(std::string_view Section, std::string_view Ident, std::int32_t Value)
{
    WriteString(Section, Ident, std::to_string(Value));
}

std::string TIniFile::Text() const
{
    std::string text;
    for (const TLine& l : FLines) {
        text += l.raw;
        text += "\r\n";
    }
    return text;
}

void TIniFile::UpdateFile() const
{
    ReplaceFileContents(FFileName, Text());
}

void TIniFile::UpdateFileInPlace() const
{
    RewriteFileInPlace(FFileName, Text());
}

}  // namespace backup
