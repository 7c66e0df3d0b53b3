/*
 * Decides which help number belongs to a widget. PlaceHelpNumbers stores the numbers as properties
 * on the named controls, and GetHelpNumber reads them back, climbing to the parent control while
 * it finds 0. The functions in between map Qt's widget tree, with its unnamed inner parts, to a
 * tree of named controls, and tell windowed controls from labels and tool buttons, which count as
 * drawn by their parent. For a mouse message the calls run MessageWindow, FindWinControl,
 * DrawnControlAt, GetHelpNumber.
 */
#include "help_numbers.h"

#include <QLabel>
#include <QToolButton>
#include <QVariant>
#include <QWidget>

namespace backup {

namespace {

const char* const kHelpContext = "helpContext";
const char* const kTag = "tag";

enum class TField { fHelpContext, fTag };

// The control is found by its objectName, so renaming it on the form without changing it here
// loses its number.
struct TPlacement {
    const char* control;
    TField field;
    int number;
};

// Controls not listed have 0 in both and take their parent's number.
constexpr TPlacement kPlacements[] = {
    {"BackupTabSheet", TField::fHelpContext, 1},
    {"PageControl1", TField::fHelpContext, 2},
    {"UpButton", TField::fTag, 10010},
    {"FileListBox", TField::fHelpContext, 10030},
    {"AddFilesBitBtn", TField::fHelpContext, 10040},
    {"AddWildCardsBitBtn", TField::fHelpContext, 10050},
    {"ClearBitBtn", TField::fHelpContext, 10060},
    {"OpenSetBitBtn", TField::fHelpContext, 10070},
    {"SaveSetBitBtn", TField::fHelpContext, 10080},
    {"BackupBitBtn", TField::fHelpContext, 10090},
    {"CancelBitBtn", TField::fHelpContext, 10100},
    {"OptionsGroupBox", TField::fHelpContext, 10120},
    {"CbSaveFileID", TField::fHelpContext, 10130},
    {"BackupModeRadioGroup", TField::fHelpContext, 10140},
    {"CompressionLevelRadioGroup", TField::fHelpContext, 10150},
    {"BackupSetEdit", TField::fHelpContext, 10160},
    {"BackupTitleEdit", TField::fHelpContext, 10170},
    {"SaveSetAsBitBtn", TField::fHelpContext, 10180},
    {"DeleteBitBtn", TField::fHelpContext, 10190},
    {"DefaultSetBitBtn", TField::fHelpContext, 10200},
    {"SortListCheckBox", TField::fHelpContext, 10210},
    {"RestoreTabSheet", TField::fHelpContext, 10220},
    {"FileListBox1", TField::fHelpContext, 10230},
    {"DriveComboBox1", TField::fHelpContext, 10240},
    {"DirectoryListBox1", TField::fHelpContext, 10250},
    {"ArchiveContentEdit", TField::fHelpContext, 10260},
    {"rgRestoreMode", TField::fHelpContext, 10270},
    {"gbRestorepath", TField::fHelpContext, 10280},
    {"RestorePathButton", TField::fTag, 10290},
    {"rbOrigpath", TField::fHelpContext, 10300},
    {"rbOtherPath", TField::fHelpContext, 10310},
    {"EdPath", TField::fHelpContext, 10320},
    {"CbFullPath", TField::fHelpContext, 10330},
    {"ArchiveTitleEdit", TField::fHelpContext, 10340},
    {"MeFiles", TField::fHelpContext, 10350},
    {"RestoreBitBtn", TField::fHelpContext, 10360},
    {"CancelRestoreBitBtn", TField::fHelpContext, 10370},
    {"Panel1", TField::fHelpContext, 10380},
    {"ProgressBar1", TField::fHelpContext, 10390},
    {"VerifyBitBtn", TField::fHelpContext, 10400},
    {"ExcludeBitBtn", TField::fHelpContext, 10410},
    {"VolumeSizeComboBox", TField::fHelpContext, 10420},
    {"VolumeSizeEdit", TField::fHelpContext, 10420},
    {"BtnHelpTOC", TField::fTag, 10460},
    {"BtnContexthelp", TField::fTag, 10470},
    {"ToolBarPanel", TField::fHelpContext, 10480},
};

int IntProperty(const QObject* object, const char* name)
{
    // A property that was never set converts to 0, the same value that means no number.
    return object == nullptr ? 0 : object->property(name).toInt();
}

}  // namespace

int HelpContext(const QObject* control)
{
    return IntProperty(control, kHelpContext);
}

void SetHelpContext(QObject* control, int number)
{
    control->setProperty(kHelpContext, number);
}

int Tag(const QObject* object)
{
    return IntProperty(object, kTag);
}

void SetTag(QObject* object, int number)
{
    object->setProperty(kTag, number);
}

// Needs the form's controls to exist and be named already; a name that is not found is skipped
// without notice.
void PlaceHelpNumbers(QWidget* form)
{
    for (const TPlacement& p : kPlacements) {
        QWidget* control = form->findChild<QWidget*>(QLatin1String(p.control));
        if (control == nullptr)
            continue;
        if (p.field == TField::fTag)
            SetTag(control, p.number);
        else
            SetHelpContext(control, p.number);
    }
}

// Qt names inner parts of its widgets with the prefix "qt_", for example the viewport of a scroll
// area; these and unnamed widgets count as parts of the control around them.
bool IsControl(const QWidget* widget)
{
    const QString name = widget->objectName();
    return !name.isEmpty() && !name.startsWith(QLatin1String("qt_"));
}

bool IsWindowed(const QWidget* control)
{
    return qobject_cast<const QLabel*>(control) == nullptr && qobject_cast<const QToolButton*>(control) == nullptr;
}

// Climbs from an inner part to its control: a list's viewport leads to the list. A window ends the
// climb even if it has no name.
QWidget* ControlOf(QWidget* widget)
{
    while (widget != nullptr && !IsControl(widget) && !widget->isWindow())
        widget = widget->parentWidget();
    return widget;
}

QWidget* ParentControl(const QWidget* control)
{
    // Stops at the form, so a number is never taken from a window that owns it.
    if (control->isWindow())
        return nullptr;
    return ControlOf(control->parentWidget());
}

QList<QWidget*> ChildControls(const QWidget* control)
{
    QList<QWidget*> controls;
    for (QObject* child : control->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (w == nullptr || w->isWindow())
            continue;
        if (IsControl(w))
            controls.append(w);
        else
            controls.append(ChildControls(w));  // a part may hold controls: a tab control's pages
    }
    return controls;
}

QWidget* MessageWindow(QWidget* hit)
{
    // An inner part such as a viewport ends the loop at once and is returned as it is;
    // FindWinControl resolves it to its control later.
    while (hit != nullptr && IsControl(hit) && !IsWindowed(hit) && !hit->isWindow())
        hit = hit->parentWidget();
    return hit;
}

// Searches depth first for the windowed control that window is or belongs to, and returns null if
// P's tree does not hold it.
QWidget* FindWinControl(QWidget* P, QWidget* window)
{
    if (ControlOf(window) == P)
        return P;
    for (QWidget* child : ChildControls(P)) {
        if (!IsWindowed(child))
            continue;
        if (QWidget* found = FindWinControl(child, window))
            return found;
    }
    return nullptr;
}

QWidget* DrawnControlAt(QWidget* W, QPoint point)
{
    const QList<QWidget*> children = ChildControls(W);
    // Goes backwards because later siblings lie on top in Qt, so where two overlap the upper one
    // is found.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        QWidget* c = *it;
        if (IsWindowed(c) || c->isHidden())
            continue;
        // mapTo rather than pos(), since an unnamed part may sit between the control and W and
        // shift its origin.
        if (QRect(c->mapTo(W, QPoint(0, 0)), c->size()).contains(point))
            return c;
    }
    return nullptr;
}

// Windowed controls answer with their help context, the others with their tag: BtnHelpTOC, a tool
// button, gives 10460. The result is 0 if no control up to the window has a number, and callers
// then use their default.
int GetHelpNumber(const QWidget* C)
{
    int number = IsWindowed(C) ? HelpContext(C) : Tag(C);
    // A label speaks for the field it is buddy to, in place of its own tag. If that field has 0,
    // the search goes on from the label's parent, not the field's.
    if (const auto* label = qobject_cast<const QLabel*>(C); label != nullptr && label->buddy() != nullptr)
        number = HelpContext(label->buddy());
    if (number == 0)
        if (const QWidget* parent = ParentControl(C))
            return GetHelpNumber(parent);
    return number;
}

}  // namespace backup
