// Glyphs of the tool bar's help buttons, drawn rather than shipped, so that
// they look the same with or without an icon theme.
#pragma once

#include <QIcon>

namespace backup {

// An arrow pointer with a question mark: help mode.
QIcon ContextHelpGlyph(int size);
// A book: the contents of the help file.
QIcon HelpContentsGlyph(int size);

}  // namespace backup
