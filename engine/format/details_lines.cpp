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

void TDetailsLineSink::EndLine()
{
    if (lines_.size() >= kMaxDetailsLines)
        Damaged("has more than " + std::to_string(kMaxDetailsLines) + " lines");
    lines_.push_back(std::move(line_));
    line_.clear();
}

void TDetailsLineSink::Finish()
{
    if (!line_.empty())
        EndLine();
}

std::optional<std::int64_t> DetailsLineSize(const std::string& line)
{
    const std::size_t equals = line.rfind('=');
    if (equals == std::string::npos || equals + 1 == line.size())
        return std::nullopt;
    const char* first = line.data() + equals + 1;
    const char* last = line.data() + line.size();
    if (*first < '0' || *first > '9')  // no sign: a size is never negative
        return std::nullopt;
    std::int64_t size = 0;
    const auto [end, error] = std::from_chars(first, last, size);
    if (error != std::errc() || end != last)
        return std::nullopt;
    return size;
}

bool DetailsLineNames(const std::string& line, const std::string& name)
{
    return line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == '\t';
}

std::optional<std::int64_t> DetailsListTotal(const std::vector<std::string>& lines, std::int64_t listBytes)
{
    std::int64_t total = listBytes;
    for (const std::string& line : lines) {
        const std::optional<std::int64_t> size = DetailsLineSize(line);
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
