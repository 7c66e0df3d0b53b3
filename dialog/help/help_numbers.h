// Help numbers: the numbers placed on the form's controls, and the rules that
// find the number for whatever lies under the mouse.
//
// The rules tell controls with a window of their own ("windowed": buttons,
// edits, lists, panels, pages, group boxes) from those drawn in their parent's
// window (labels and glyph buttons). Qt draws every widget alike, so the
// distinction is kept by kind: QLabel and QToolButton are the drawn ones.
// Composite widgets bring inner widgets of their own (a list's viewport, a tab
// control's tab strip, scroll bars); those are parts of their control, not
// controls: Qt gives them no name or one beginning with "qt_".
#pragma once

#include <QList>
#include <QPoint>

class QObject;
class QWidget;

namespace backup {

// A windowed control's help number (its "help context").
int HelpContext(const QObject* control);
void SetHelpContext(QObject* control, int number);
// A number every control and menu item carries for its program's own use.
int Tag(const QObject* object);
void SetTag(QObject* object, int number);

// Puts the help numbers on the form's controls, as its description places them.
void PlaceHelpNumbers(QWidget* form);

bool IsControl(const QWidget* widget);
bool IsWindowed(const QWidget* control);
// The control that widget is, or is a part of.
QWidget* ControlOf(QWidget* widget);
// The control's parent control; none for a window.
QWidget* ParentControl(const QWidget* control);
// The controls directly inside control, in their order, looking through parts.
QList<QWidget*> ChildControls(const QWidget* control);

// The window that a mouse message at hit belongs to: drawn controls have none
// of their own, so theirs is their parent's.
QWidget* MessageWindow(QWidget* hit);

// The windowed control, searched depth first from P, whose window is window
// or owns it as one of its parts (the edit part of an editable combo box is
// one); none when there is no such control.
QWidget* FindWinControl(QWidget* P, QWidget* window);

// The topmost drawn control directly inside W that is shown and holds point
// (in W's coordinates), disabled ones included; none when there is none.
QWidget* DrawnControlAt(QWidget* W, QPoint point);

// C's help number: its help context when windowed, else its Tag; for a label
// with a focus control (a buddy), that control's help context; 0 climbs to the
// parent. 0 when the whole chain gives none.
int GetHelpNumber(const QWidget* C);

// The number shown when the chain gives none.
inline constexpr int kDefaultHelpNumber = 1000;

}  // namespace backup
