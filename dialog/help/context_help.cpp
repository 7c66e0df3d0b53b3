// Context help: the help buttons of the tool bar, help mode, the "What's
// this?" menu, F1, and the application-wide hook that sees every mouse
// message before any control does.
#include "Main.h"

#include "ui_Main.h"

#include "help_numbers.h"
#include "help_viewer.h"
#include "text.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTextEdit>
#include <QWindow>

#include <functional>
#include <limits>

namespace backup {

namespace {

class TAppMessageHook : public QObject {
public:
    explicit TAppMessageHook(std::function<bool(QObject*, QEvent*)> handler) : handler_(std::move(handler))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* receiver, QEvent* message) override { return handler_(receiver, message); }

private:
    std::function<bool(QObject*, QEvent*)> handler_;
};

bool IsEditOrComboBox(const QWidget* control)
{
    return qobject_cast<const QLineEdit*>(control) != nullptr || qobject_cast<const QTextEdit*>(control) != nullptr ||
           qobject_cast<const QPlainTextEdit*>(control) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(control) != nullptr ||
           qobject_cast<const QComboBox*>(control) != nullptr;
}

// A menu of the control's own, which Qt brings up by itself.
bool HasOwnMenu(const QWidget* control)
{
    return control->contextMenuPolicy() == Qt::ActionsContextMenu ||
           control->contextMenuPolicy() == Qt::CustomContextMenu;
}

int TopicOfNegative(int number)
{
    return number == std::numeric_limits<int>::min() ? std::numeric_limits<int>::max() : -number;
}

}  // namespace

void TBackupDialog::SetUpContextHelp()
{
    PlaceHelpNumbers(this);
    FOwnedHelp = std::make_unique<THelpViewer>();
    FHelp = FOwnedHelp.get();

    WhatsThisPopupmenu = new QMenu(this);
    WhatsThisPopupmenu->setObjectName(QStringLiteral("WhatsThisPopupmenu"));
    Popupwhatsthis = WhatsThisPopupmenu->addAction(QStringLiteral("What's this?"));
    Popupwhatsthis->setObjectName(QStringLiteral("Popupwhatsthis"));
    connect(Popupwhatsthis, &QAction::triggered, this, [this] { Guarded([this] { PopupwhatsthisClick(); }); });

    connect(ui->BtnContexthelp, &QToolButton::clicked, this, [this] { Guarded([this] { BtnContexthelpClick(); }); });
    connect(ui->BtnHelpTOC, &QToolButton::clicked, this, [this] { Guarded([this] { BtnHelpTOCClick(); }); });

    auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(f1, &QShortcut::activated, this, [this] { Guarded([this] { HelpKeyPressed(); }); });

    FAppMessageHook = std::make_unique<TAppMessageHook>(
        [this](QObject* receiver, QEvent* message) { return HandleAppMessage(receiver, message); });
}

bool TBackupDialog::HandleAppMessage(QObject* receiver, QEvent* message)
{
    const QEvent::Type type = message->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease)
        return false;
    // Not while another window of the program is in front: a message box, a
    // file dialog, the help window, a menu or a pop-up.
    if (QApplication::activeWindow() != this || QApplication::activePopupWidget() != nullptr)
        return false;
    // The form's own window gets the message before any control does, so a
    // press taken here neither focuses nor operates one.
    if (receiver != windowHandle())
        return false;

    const auto* mouse = static_cast<const QMouseEvent*>(message);
    const QPoint pos = mouse->position().toPoint();
    QWidget* hit = childAt(pos);
    QWidget* window = MessageWindow(hit != nullptr ? hit : this);
    const QPoint at = window->mapFrom(this, pos);

    if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton && ui->BtnContexthelp->isChecked())
        return ContextHelpAt(window, THelpRequest::hrHelpModePress, at.x(), at.y());
    if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::RightButton)
        return ContextHelpAt(window, THelpRequest::hrRightButtonRelease, at.x(), at.y());
    return false;
}

bool TBackupDialog::ContextHelpAt(QWidget* window, THelpRequest request, int X, int Y)
{
    QWidget* W = FindWinControl(this, window);
    if (W == nullptr)
        W = this;
    // The window may be one of W's parts (a list's viewport): the point in W's own terms.
    const QPoint point = window->mapTo(W, QPoint(X, Y));
    QWidget* C = DrawnControlAt(W, point);
    if (C == nullptr)
        C = W;
    int N = GetHelpNumber(C);
    if (N == 0)
        N = kDefaultHelpNumber;
    const QString helpFile = ToQString(FHelpFile);
    const QPoint screen = W->mapToGlobal(point);

    if (request == THelpRequest::hrHelpModePress) {
        if (C == ui->BtnContexthelp)
            return false;  // the button comes up and ends help mode
        if (N < 0) {
            FHelp->ShowTopic(helpFile, TopicOfNegative(N));
        } else {
            FHelp->SetPopupPos(screen);
            FHelp->ShowPopup(helpFile, N);
        }
        return true;
    }

    if (IsEditOrComboBox(C) || HasOwnMenu(C))
        return false;
    SetTag(Popupwhatsthis, N);
    WhatsThisPopupmenu->popup(screen);
    return true;
}

void TBackupDialog::BtnContexthelpClick()
{
    if (ui->BtnContexthelp->isChecked())
        FHelpCursor.Enter();
    else
        FHelpCursor.Leave();
}

void TBackupDialog::BtnHelpTOCClick()
{
    FHelp->ShowContents(ToQString(FHelpFile));
}

void TBackupDialog::PopupwhatsthisClick()
{
    const int T = Tag(Popupwhatsthis);
    if (T < 0)
        FHelp->ShowTopic(ToQString(FHelpFile), TopicOfNegative(T));
    else
        FHelp->ShowPopup(ToQString(FHelpFile), T);
}

void TBackupDialog::FormKeyDown(int& Key, Qt::KeyboardModifiers /*Shift*/)
{
    if (Key != Qt::Key_Escape || !ui->BtnContexthelp->isChecked())
        return;
    ui->BtnContexthelp->setChecked(false);
    FHelpCursor.Leave();
    Key = 0;
}

void TBackupDialog::HelpKeyPressed()
{
    QWidget* focused = focusWidget();
    const QWidget* control = focused != nullptr ? ControlOf(focused) : this;
    int N = GetHelpNumber(control);
    if (N == 0)
        N = kDefaultHelpNumber;
    FHelp->ShowTopic(ToQString(FHelpFile), N < 0 ? TopicOfNegative(N) : N);
}

}  // namespace backup
