#include "format/details_lines.h"

#include "platform/exceptions.h"
#include "run/run_error.h"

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

}  // namespace backup
