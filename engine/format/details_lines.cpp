/*
 * Cuts the list into lines as its text streams in, then works out sizes from them. Write takes the
 * text in pieces of any size, since the unfinished line and the CR and NUL flags carry over
 * between calls; Finish has to follow the last Write, or a last line without a break is lost.
 * DetailsListTotal then sums what DetailsLineSize finds, and ArchiveTotal weighs that sum against
 * the header's figure.
 */
#include "format/details_lines.h"

#include "platform/exceptions.h"
#include "run/run_error.h"

#include <charconv>

namespace backup {

namespace {

[[noreturn]] void Damaged(const std::string& why)
{
    throw InvalidArchive("the file-details list " + why);
}

}  // namespace

std::size_t TDetailsLineSink::Write(const void* buffer, std::size_t n)
{
    // Bytes after a NUL count too, though they are dropped below, so the bound and Bytes() cover
    // the whole list.
    total_ += n;
    if (total_ > kMaxDetailsText)
        Damaged("is larger than " + std::to_string(kMaxDetailsText >> 20) + " MiB");
    const char* p = static_cast<const char*>(buffer);
    for (std::size_t i = 0; i < n && !ended_; ++i) {
        const char c = p[i];
        if (c == '\n' && afterCR_) {
            afterCR_ = false;  // the LF of a CR LF
            continue;
        }
        // Kept across calls, so a CR LF split between two writes is still one break: "a\r\n\nb"
        // gives "a", "" and "b".
        afterCR_ = c == '\r';
        if (c == '\0') {
            ended_ = true;
        } else if (c == '\r' || c == '\n') {
            EndLine();
        } else {
            if (line_.size() >= kMaxDetailsLine)
                Damaged("has a line longer than " + std::to_string(kMaxDetailsLine >> 10) + " KiB");
            line_ += c;
        }
    }
    return n;
}

void TDetailsLines::push_back(std::string_view line)
{
    text_ += line;
    ends_.push_back(static_cast<std::uint32_t>(text_.size()));
}

void TDetailsLines::clear()
{
    std::string().swap(text_);
    std::vector<std::uint32_t>().swap(ends_);
}

std::vector<std::string> TDetailsLines::Strings() const
{
    std::vector<std::string> out;
    out.reserve(size());
    for (std::size_t i = 0; i < size(); ++i)
        out.emplace_back((*this)[i]);
    return out;
}

void TDetailsLineSink::EndLine()
{
    if (lines_.size() >= kMaxDetailsLines)
        Damaged("has more than " + std::to_string(kMaxDetailsLines) + " lines");
    lines_.push_back(line_);
    line_.clear();
}

void TDetailsLineSink::Finish()
{
    if (!line_.empty())
        EndLine();
}

std::optional<std::int64_t> DetailsLineSize(std::string_view line)
{
    const std::size_t equals = line.rfind('=');
    if (equals == std::string_view::npos || equals + 1 == line.size())
        return std::nullopt;
    const char* first = line.data() + equals + 1;
    const char* last = line.data() + line.size();
    if (*first < '0' || *first > '9')  // no sign: a size is never negative
        return std::nullopt;
    std::int64_t size = 0;
    const auto [end, error] = std::from_chars(first, last, size);
    // A number too large for 64 bits sets error, and trailing text as in "=12x" leaves end short
    // of last.
    if (error != std::errc() || end != last)
        return std::nullopt;
    return size;
}

bool DetailsLineNames(std::string_view line, std::string_view name)
{
    // The strict size test keeps the tab lookup in range, and the tab keeps "a" from matching the
    // line of "ab".
    return line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == '\t';
}

std::optional<std::int64_t> DetailsListTotal(const TDetailsLines& lines, std::int64_t listBytes)
{
    std::int64_t total = listBytes;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::optional<std::int64_t> size = DetailsLineSize(lines[i]);
        // One line without a size, even an empty one, voids the whole total, as does a sum past 64
        // bits.
        if (!size || __builtin_add_overflow(total, *size, &total))
            return std::nullopt;
    }
    return total;
}

TTotalSize ArchiveTotal(std::int32_t headerTotal, const std::optional<std::int64_t>& listTotal)
{
    const TTotalSize says = HeaderTotalSays(headerTotal);
    if (says.atLeast && listTotal && *listTotal >= says.bytes)
        return {*listTotal, false};
    return says;
}

}  // namespace backup
