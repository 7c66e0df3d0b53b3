// Text crosses between the engine (8-bit strings, the file system's bytes) and
// Qt (QString) only through these functions.
#pragma once

#include "run/run_summary.h"

#include <QString>
#include <string>
#include <vector>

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

// Lines under their heading in a message, the first ten, then how many
// more; nothing when there are none.
inline QString HeadedLines(const QString& heading, const std::vector<std::string>& lines)
{
    if (lines.empty())
        return {};
    QString text = QLatin1Char('\n') + heading;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i == kListedNotDone)
            return text + ListLine("and " + std::to_string(lines.size() - i) + " more");
        text += ListLine(lines[i]);
    }
    return text;
}

// What a run could not do as asked, though it completed (a link not made, a
// store not written).
inline QString WarningLines(const std::vector<std::string>& warnings)
{
    return HeadedLines(QStringLiteral("Warnings:"), warnings);
}

}  // namespace backup
