// How archive data appear on the command line: DOS time stamps, archive
// names given as arguments, and names and titles read from an archive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bck {

// "2020-06-15 12:00:00"; 19 blanks and a "-" for a time that names no date.
std::string FormatDosTime(std::int32_t dos);

// A name, title or message holding text read from an archive, as bck prints
// it: an archive may carry escape sequences that would retitle the window,
// clear the screen or forge lines of output, so no control character is
// printed as it is. Tab, line feed and carriage return become \t, \n and
// \r, escape becomes \e, and every other byte from 0x00 to 0x1F and DEL
// becomes \x and two lower-case hex digits. The C1 controls U+0080..U+009F
// (in UTF-8 the bytes C2 80..C2 9F) become their two bytes, \xc2\x80 to
// \xc2\x9f. All else is left as it is: other UTF-8 text, bytes that are no
// UTF-8, and the backslash, which is not doubled, because the names of
// archives made on systems with drive letters are full of them.
std::string EscapeControls(std::string_view text);

// JSON text as nlohmann's dump writes it (C0 controls escaped already, valid
// UTF-8) with DEL and the C1 controls escaped too, as \u007f and \u0080..
// \u009f: the same string to a JSON reader, harmless on a terminal.
std::string EscapeJsonControls(std::string_view json);

// The archive file an argument names. The engine reads ":STREAM" from a host
// stream; on the command line it is an ordinary file name.
std::string ArchiveArgument(const std::string& argument);

}  // namespace bck
