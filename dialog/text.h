// Text crosses between the engine (8-bit strings, the file system's bytes) and
// Qt (QString) only through these two functions.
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

}  // namespace backup
