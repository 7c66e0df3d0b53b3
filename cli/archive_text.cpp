#include "archive_text.h"

#include "run/run_options.h"
#include "platform/dos_time.h"
#include "platform/dos_time.h"

#include <cstdio>

namespace bck {

std::string FormatDosTime(std::int32_t dos)
{
    // Shown only when it is a time to the engine too, which also asks the
    // system's clock.
    const std::optional<backup::TDosFields> f = backup::UnpackDosTime(dos);
    if (!f || !backup::DosToDateTime(dos))
        return std::string(18, ' ') + '-';
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", f->year, f->month, f->day, f->hour, f->minute,
                  f->second);
    return text;
}

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

bool IsC0OrDel(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The second byte of a C1 control in UTF-8, which always begins with C2.
bool IsC1Tail(unsigned char c) { return c >= 0x80 && c <= 0x9F; }

void AppendHexByte(std::string& out, const char* prefix, unsigned char c)
{
    out += prefix;
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 0x0F];
}

}  // namespace

std::string EscapeControls(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0xC2 && i + 1 < text.size() && IsC1Tail(static_cast<unsigned char>(text[i + 1]))) {
            out += "\\xc2";
            AppendHexByte(out, "\\x", static_cast<unsigned char>(text[++i]));
        } else if (!IsC0OrDel(c)) {
            out += static_cast<char>(c);
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == 0x1B) {
            out += "\\e";
        } else {
            AppendHexByte(out, "\\x", c);
        }
    }
    return out;
}

std::string EscapeJsonControls(std::string_view json)
{
    std::string out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        const auto c = static_cast<unsigned char>(json[i]);
        // Outside strings JSON has only ASCII punctuation, digits and
        // literals, so these bytes can only stand inside a string.
        if (c == 0x7F) {
            out += "\\u007f";
        } else if (c == 0xC2 && i + 1 < json.size() && IsC1Tail(static_cast<unsigned char>(json[i + 1]))) {
            AppendHexByte(out, "\\u00", static_cast<unsigned char>(json[++i]));
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string ArchiveArgument(const std::string& argument)
{
    return argument == backup::kStreamArchiveName ? "./" + argument : argument;
}

}  // namespace bck
