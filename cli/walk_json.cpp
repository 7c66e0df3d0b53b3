/*
 * Builds the JSON objects for entries and summaries and prints each on one line. Text goes through
 * SetText, which keeps the raw bytes in the object and adds a base64 copy when they are not valid
 * UTF-8. PrintJsonLine replaces the invalid bytes only when it writes the object out.
 */
#include "walk_json.h"

#include "archive_text.h"

#include <iostream>

namespace bck {

namespace {

bool ValidUtf8(const std::string& s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // n is the number of bytes that follow the lead byte: 0xC3 >> 5 is 6, so one follows. 9
        // marks a byte that cannot start a character, such as a stray 0x80.
        std::size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
        // A sequence cut off by the end of the text is refused here, which keeps s[i + k] below in
        // range.
        if (n == 9 || (n > 0 && i + n >= s.size()))
            return false;
        std::uint32_t code = n == 0 ? c : n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; k <= n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d >> 6) != 2)
                return false;
            // Each following byte adds six bits: 0xC3 0xA9 starts as 3 and becomes 3 * 64 + 0x29 =
            // 0xE9.
            code = (code << 6) | (d & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are no UTF-8.
        if ((n == 1 && code < 0x80) || (n == 2 && code < 0x800) || (n == 3 && code < 0x10000) || code > 0x10FFFF ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

std::string Base64(const std::string& s)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Three bytes become four characters, "Man" giving "TWFu". The loop leaves zero, one or two
    // bytes for the padded cases below.
    for (; i + 2 < s.size(); i += 3) {
        const std::uint32_t v = static_cast<unsigned char>(s[i]) << 16 | static_cast<unsigned char>(s[i + 1]) << 8 |
                                static_cast<unsigned char>(s[i + 2]);
        out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
    }
    if (i + 1 == s.size()) {
        // One byte left fills two characters, the low bits being zero: "M" gives "TQ==".
        const std::uint32_t v = static_cast<unsigned char>(s[i]) << 16;
        out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == s.size()) {
        // Two bytes left fill three characters: "Ma" gives "TWE=".
        const std::uint32_t v = static_cast<unsigned char>(s[i]) << 16 | static_cast<unsigned char>(s[i + 1]) << 8;
        out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
    }
    return out;
}

}  // namespace

void SetText(nlohmann::json& object, const std::string& key, const std::string& text)
{
    object[key] = text;
    if (!ValidUtf8(text))
        object[key + "_base64"] = Base64(text);
}

nlohmann::json EntryJson(const backup::TCheckedEntry& entry)
{
    nlohmann::json json = {{"type", "file"}};
    SetText(json, "name", entry.name);
    json["dos_time"] = entry.dosTime;
    json["size"] = entry.size;
    return json;
}

nlohmann::json SummaryJson(const backup::TArchiveCheck& report)
{
    nlohmann::json summary = {{"type", "summary"},
                              {"complete", report.complete},
                              {"files", report.files},
                              {"bytes", report.bytes},
                              {"total_size", report.decodedAll},
                              {"volumes", report.volumes},
                              {"chunks", report.chunks},
                              {"stored_chunks", report.storedChunks}};
    // The key is present either way, so a script can test it for null without checking that it
    // exists.
    if (report.complete)
        summary["fault"] = nullptr;
    else
        SetText(summary, "fault", report.fault);
    return summary;
}

void PrintJsonLine(const nlohmann::json& value)
{
    // The indent of -1 keeps the object on one line. The replace handler is needed because dump
    // would otherwise throw on the invalid UTF-8 that SetText leaves in place.
    std::cout << EscapeJsonControls(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) << '\n';
}

}  // namespace bck
