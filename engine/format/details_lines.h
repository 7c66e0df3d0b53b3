// The file-details list, split into lines while it is decoded.
//
// The list is text: a line ends at CR, LF or CR LF, a NUL ends the text, and
// a break at the very end adds no empty line. The sink keeps only the lines
// themselves, end to end in one block, and holds what an archive may ask for
// to fixed bounds, so a crafted list (a huge line, millions of empty lines,
// gigabytes of zeros) costs bounded memory and is refused as damage. The
// bounds are those of a backup of some ten million files; a backup leaves
// out a list that would pass them.
#pragma once

#include "format/archive_format.h"
#include "platform/stream.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace backup {

constexpr std::size_t kMaxDetailsLine = 64u * 1024;
constexpr std::size_t kMaxDetailsText = 1024u * 1024 * 1024;
constexpr std::size_t kMaxDetailsLines = 16u * 1024 * 1024;

// The lines of a list, without their breaks, end to end in one block.
class TDetailsLines {
public:
    std::size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    std::string_view operator[](std::size_t i) const
    {
        const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(text_).substr(begin, ends_[i] - begin);
    }
    void push_back(std::string_view line);
    void clear();
    std::vector<std::string> Strings() const;

private:
    std::string text_;
    std::vector<std::uint32_t> ends_;  // the text is at most kMaxDetailsText bytes
};

class TDetailsLineSink : public TStream {
public:
    // Lines are appended to lines as they end.
    explicit TDetailsLineSink(TDetailsLines& lines) : lines_(lines) {}

    // Throws EBackupError ("Invalid archive type" with the reason) when a
    // bound is passed: a line over kMaxDetailsLine, a list over
    // kMaxDetailsText bytes or over kMaxDetailsLines lines.
    std::size_t Write(const void* buffer, std::size_t n) override;
    std::size_t Read(void*, std::size_t) override { return 0; }
    std::int64_t Seek(std::int64_t, TSeekOrigin) override { return static_cast<std::int64_t>(total_); }

    // Ends the text: a last line without a break is kept.
    void Finish();
    // The bytes written, the list's own size in the archive's total.
    std::int64_t Bytes() const { return static_cast<std::int64_t>(total_); }

private:
    void EndLine();

    TDetailsLines& lines_;
    std::string line_;
    std::size_t total_ = 0;
    bool afterCR_ = false;
    bool ended_ = false;  // a NUL was met: the rest is not text
};

// The size a details line gives: the plain decimal number after its last "="
// (a name may hold "=", a size never does); nothing when there is none.
std::optional<std::int64_t> DetailsLineSize(std::string_view line);
// Whether the line is the one of the stored name: the name, then a tab.
bool DetailsLineNames(std::string_view line, std::string_view name);
// What an archive's total is, from its header and the file-details list:
// listBytes is the size of the list itself, which the total counts. Nothing
// when a line gives no size.
std::optional<std::int64_t> DetailsListTotal(const TDetailsLines& lines, std::int64_t listBytes);
// The archive's total: the header's while it is exact; from the boundary on
// (or when it is damaged) the list's total if there is one that is not
// smaller, else only the least the header allows.
TTotalSize ArchiveTotal(std::int32_t headerTotal, const std::optional<std::int64_t>& listTotal);

}  // namespace backup
