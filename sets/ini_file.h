// A profile (INI) file read and written by the rules of the platform's profile
// functions, through which backup sets were always kept:
//   - section and key names match without regard to case (ASCII letters);
//   - a value loses its surrounding blanks and one pair of enclosing quotes;
//   - only the first "=" of a line separates key and value;
//   - the first section of a name, and the first key of a name in it, win;
//   - lines starting with ";" are comments; blank lines carry no meaning;
//   - CR LF, LF-only and a last line without an end read alike; CR LF is written.
// Updates keep the order and the other lines of what was read. Sections and
// keys are found through ordered indexes, so that reading or writing a set of
// tens of thousands of entries takes time in proportion to its size (times
// the logarithm of the number of keys), whatever names a file holds.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace backup {

class TIniFile {
public:
    // Reads FileName when it is a readable regular file; anything else reads
    // as an empty file (see Loaded).
    explicit TIniFile(std::string FileName);

    // An in-memory profile parsed from text, for callers that have the bytes.
    static TIniFile FromText(std::string_view text, std::string FileName = {});

    const std::string& FileName() const { return FFileName; }
    // Whether the file could be opened and read.
    bool Loaded() const { return FLoaded; }
    // Why it could not be (the system's words, or that it is too large).
    const std::string& LoadError() const { return FLoadError; }

    // The value (trimmed, quotes removed), or Default when the key is missing.
    std::string ReadString(std::string_view Section, std::string_view Ident, const std::string& Default) const;
    // Decimal with an optional sign, or "0x"/"0X" and hexadecimal digits;
    // anything else, an out-of-range number included, gives Default.
    std::int32_t ReadInteger(std::string_view Section, std::string_view Ident, std::int32_t Default) const;
    // Key names of the section in file order, each name once (comments left out).
    std::vector<std::string> ReadSection(std::string_view Section) const;
    // (key, value) of every key of the section in file order, each name once,
    // with the value of its first occurrence.
    std::vector<std::pair<std::string, std::string>> ReadSectionValues(std::string_view Section) const;

    // Sets the first key of that name in the first section of that name,
    // appending the key (and the section) when missing. Only in memory.
    // A value that reading would change (blanks at either end, enclosing
    // quotes) is written inside double quotes, so it reads back unchanged.
    // Throws EWriteError for a name or value holding CR or LF.
    void WriteString(std::string_view Section, std::string_view Ident, std::string_view Value);
    void WriteInteger(std::string_view Section, std::string_view Ident, std::int32_t Value);

    // The whole profile as it would be written (CR LF line ends).
    std::string Text() const;
    // Replaces the file with Text() in one rename (ReplaceFileContents): a
    // failure leaves the old file as it was. Throws EFCreateError or
    // EWriteError naming it.
    void UpdateFile() const;
    // Overwrites the existing file with Text() where it stands, for a file
    // whose folder allows no rename (RewriteFileInPlace). Throws EFOpenError
    // or EWriteError naming it.
    void UpdateFileInPlace() const;

private:
    struct TLine {
        // A line is a section header, a key (with or without "="), or other
        // text kept as it was (blank lines, comments, text before any section).
        enum class TKind { Section, Key, Other } kind = TKind::Other;
        std::string name;   // section or key name, trimmed
        std::string value;  // raw value after the first "=", untrimmed
        bool hasEquals = false;
        bool first = false;  // the first key of its name in its section
        std::string raw;    // the line as read, or as an update wrote it
    };

    // Orders names with ASCII letters taken without case; names neither of
    // which is less than the other are the same name.
    struct TNameLess {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const;
    };
    using TNameIndex = std::map<std::string, std::size_t, TNameLess>;

    // A section header and the lines up to the next one. Keys are appended
    // after the last key, ahead of the blank lines and comments that end
    // the section, so those are kept apart in tail.
    struct TSection {
        TLine header;
        std::vector<TLine> lines;  // up to and including the last key
        std::vector<TLine> tail;   // lines after the last key
        TNameIndex keys;           // key name -> index in lines of its first key
    };

    TIniFile() = default;
    void Parse(std::string_view text);
    // The first section named so, if any.
    const TSection* FindSection(std::string_view Section) const;
    const TLine* FindKey(std::string_view Section, std::string_view Ident) const;
    // Appends a key line to section, indexing its name.
    static void AppendKey(TSection& section, TLine key);

    std::string FFileName;
    bool FLoaded = false;
    std::string FLoadError;
    std::vector<std::string> FPreamble;  // lines before the first section
    std::vector<TSection> FSections;     // in file order
    TNameIndex FSectionIndex;            // section name -> index of its first section
};

// Profile value rules, exposed for the readers that need them on their own.
// Removes surrounding blanks and tabs, then one enclosing pair of " or '.
std::string ProfileValue(std::string_view raw);
// The value as written: quoted when ProfileValue would otherwise change it.
std::string QuoteProfileValue(std::string_view value);
// The integer rule of ReadInteger; nullopt when the text is no integer.
std::optional<std::int32_t> ParseProfileInteger(std::string_view text);

}  // namespace backup
