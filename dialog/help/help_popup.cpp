/*
 * Lays out help HTML in a single word-wrapped label and lets that label size the frame around it.
 * Each ShowAt replaces the text, so one instance can serve topic after topic.
 */
#include "help_popup.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

namespace backup {

THelpPopup::THelpPopup() : QFrame(nullptr, Qt::Popup | Qt::FramelessWindowHint), text_(new QLabel(this))
{
    setObjectName(QStringLiteral("HelpPopup"));
    setAttribute(Qt::WA_QuitOnClose, false);
    setFrameShape(QFrame::Box);
    setLineWidth(1);
    // The colours of a tool tip: a note, not a window.
    setBackgroundRole(QPalette::ToolTipBase);
    setAutoFillBackground(true);
    text_->setForegroundRole(QPalette::ToolTipText);
    text_->setObjectName(QStringLiteral("HelpPopupText"));
    text_->setTextFormat(Qt::RichText);
    text_->setWordWrap(true);
    text_->setMaximumWidth(text_->fontMetrics().averageCharWidth() * 72);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 8);
    layout->addWidget(text_);
}

void THelpPopup::ShowAt(const QString& html, QPoint point)
{
    text_->setText(html);
    // The clamping below uses width() and height(), so the note must take the new text's size
    // first.
    adjustSize();
    const QScreen* screen = QGuiApplication::screenAt(point);
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    if (screen != nullptr) {
        const QRect room = screen->availableGeometry();
        // With room from 0 to 1919 and a note 300 wide, x = 1800 becomes 1920 - 300 = 1620. The
        // outer qMax wins when the note is wider than the room, so its left edge stays visible.
        point.setX(qMax(room.left(), qMin(point.x(), room.right() + 1 - width())));
        point.setY(qMax(room.top(), qMin(point.y(), room.bottom() + 1 - height())));
    }
    move(point);
    show();
}

QString THelpPopup::Text() const
{
    return text_->text();
}

void THelpPopup::mousePressEvent(QMouseEvent* event)
{
    // A press outside closes a pop-up by itself; one inside closes it too.
    event->accept();
    close();
}

void THelpPopup::keyPressEvent(QKeyEvent* event)
{
    event->accept();
    close();
}

}  // namespace backup
