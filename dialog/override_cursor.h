// An application-wide cursor for the length of a scope, restored on every way
// out, errors included.
#pragma once

#include <QApplication>
#include <QCursor>

namespace backup {

class TOverrideCursor {
public:
    explicit TOverrideCursor(Qt::CursorShape shape) { QApplication::setOverrideCursor(QCursor(shape)); }
    ~TOverrideCursor() { QApplication::restoreOverrideCursor(); }
    TOverrideCursor(const TOverrideCursor&) = delete;
    TOverrideCursor& operator=(const TOverrideCursor&) = delete;
};

// The hourglass while a set file is read or written.
inline constexpr Qt::CursorShape kHourglass = Qt::WaitCursor;
// The arrow with hourglass for the length of a backup or restore.
inline constexpr Qt::CursorShape kAppStarting = Qt::BusyCursor;

}  // namespace backup
