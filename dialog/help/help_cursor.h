// The help cursor of help mode, over every window of the program.
//
// The screen cursor is the top of Qt's override-cursor stack (the arrow when
// it is empty). A run's busy cursor and the hourglass are pushed and popped by
// scope (TOverrideCursor), so help mode takes care not to pop theirs, nor to
// leave one of them behind when it ends.
#pragma once

#include <QCursor>

namespace backup {

class THelpCursor {
public:
    THelpCursor() = default;
    ~THelpCursor();
    THelpCursor(const THelpCursor&) = delete;
    THelpCursor& operator=(const THelpCursor&) = delete;

    // SavedCursor := the screen cursor; the screen cursor := the help cursor.
    void Enter();
    // The screen cursor := SavedCursor, where the help cursor still stands.
    void Leave();
    bool Active() const { return active_; }

    // The screen cursor when help mode was entered.
    QCursor SavedCursor{Qt::ArrowCursor};

private:
    bool active_ = false;
    bool pushed_ = false;  // our own entry on the stack, else we took over the top one
};

}  // namespace backup
