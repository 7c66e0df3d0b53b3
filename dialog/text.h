// Text crosses between the engine (8-bit strings, the file system's bytes) and
// Qt (QString) only through these functions.
#pragma once

#include <QString>
#include <string>

namespace backup {

inline QString ToQString(const std::string& s)
{
    return QString::fromLocal8Bit(s.data(), static_cast<qsizetype>(s.size()));
}

inline std::string ToStdString(const QString& s)
{
    return s.toLocal8Bit().toStdString();
}

// One line of a list under a heading in a message ("Not restored:"),
// indented as bck indents it, so that the list stands apart from the text.
inline QString ListLine(const std::string& line)
{
    return QStringLiteral("\n  ") + ToQString(line);
}

}  // namespace backup
