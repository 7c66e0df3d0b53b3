#include "help_cursor.h"

#include <QGuiApplication>
#include <QList>

namespace backup {

namespace {

constexpr Qt::CursorShape kHelpCursor = Qt::WhatsThisCursor;

}  // namespace

THelpCursor::~THelpCursor()
{
    Leave();
}

void THelpCursor::Enter()
{
    if (active_)
        return;
    const QCursor* top = QGuiApplication::overrideCursor();
    SavedCursor = top != nullptr ? *top : QCursor(Qt::ArrowCursor);
    // Over a run's busy cursor, take its entry rather than push one: the run
    // pops the top when it ends, and would otherwise pop ours and leave its own.
    pushed_ = top == nullptr;
    if (pushed_)
        QGuiApplication::setOverrideCursor(QCursor(kHelpCursor));
    else
        QGuiApplication::changeOverrideCursor(QCursor(kHelpCursor));
    active_ = true;
}

void THelpCursor::Leave()
{
    if (!active_)
        return;
    active_ = false;
    // Set aside what was pushed over the help cursor meanwhile (a run started
    // in help mode), to put it back afterwards.
    QList<QCursor> above;
    while (QGuiApplication::overrideCursor() != nullptr && QGuiApplication::overrideCursor()->shape() != kHelpCursor) {
        above.prepend(*QGuiApplication::overrideCursor());
        QGuiApplication::restoreOverrideCursor();
    }
    // Gone altogether when the run whose entry it took has ended: nothing to undo.
    if (QGuiApplication::overrideCursor() != nullptr) {
        if (pushed_)
            QGuiApplication::restoreOverrideCursor();
        else
            QGuiApplication::changeOverrideCursor(SavedCursor);
    }
    for (const QCursor& cursor : above)
        QGuiApplication::setOverrideCursor(cursor);
}

}  // namespace backup
