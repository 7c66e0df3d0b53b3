/*
 * Serves help requests through two widgets that are made once and then reused. Contents and topic
 * requests go through EnsureWindow to the main window, which reads the help file itself. ShowPopup
 * reads the file here and turns a failure into the text of the note. SetPopupPos has to come
 * before the ShowPopup it is meant for.
 */
#include "help_viewer.h"

#include "help_file.h"
#include "help_popup.h"
#include "help_window.h"

#include <QApplication>
#include <QCursor>
#include <QScreen>

namespace backup {

THelpViewer::THelpViewer() = default;
// Defined here because the unique_ptr members need the complete window and pop-up types to delete
// them.
THelpViewer::~THelpViewer() = default;

THelpWindow& THelpViewer::EnsureWindow()
{
    if (!window_) {
        window_ = std::make_unique<THelpWindow>();
        // Beside the window that asked, where there is room, so as not to hide it.
        if (const QWidget* asking = QApplication::activeWindow()) {
            const QRect beside(asking->frameGeometry().topRight() + QPoint(8, 0), window_->size());
            const QScreen* screen = asking->screen();
            if (screen != nullptr && screen->availableGeometry().contains(beside))
                window_->move(beside.topLeft());
        }
    }
    return *window_;
}

void THelpViewer::ShowContents(const QString& helpFile)
{
    EnsureWindow().ShowTopic(helpFile, kContentsTopic);
}

void THelpViewer::ShowTopic(const QString& helpFile, int topic)
{
    EnsureWindow().ShowTopic(helpFile, topic);
}

void THelpViewer::SetPopupPos(QPoint screenPoint)
{
    popupPos_ = screenPoint;
}

void THelpViewer::ShowPopup(const QString& helpFile, int topic)
{
    // The position set holds for this one pop-up.
    const QPoint at = popupPos_.value_or(QCursor::pos());
    // Cleared before the file is read, so a failed request uses the position up too; the next
    // pop-up without one opens at the mouse.
    popupPos_.reset();

    THelpFile file;
    QString error;
    QString html;
    if (!ReadHelpFile(helpFile, file, error))
        html = QStringLiteral("<p>%1</p>").arg(error.toHtmlEscaped());
    else if (const THelpTopic* shown = file.Find(topic))
        html = TopicHtml(*shown, false);
    else
        html = QStringLiteral("<p>%1</p>").arg(
            QStringLiteral("The help file %1 has no topic %2.").arg(helpFile).arg(topic).toHtmlEscaped());

    if (!popup_)
        popup_ = std::make_unique<THelpPopup>();
    popup_->ShowAt(html, at);
}

}  // namespace backup
