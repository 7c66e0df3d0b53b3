// The help engine: the four calls through which the dialog shows its help
// file. The program uses THelpViewer (help_viewer.h); tests record the calls.
#pragma once

#include <QPoint>
#include <QString>

namespace backup {

class IHelpEngine {
public:
    virtual ~IHelpEngine() = default;

    // The help file's contents page.
    virtual void ShowContents(const QString& helpFile) = 0;
    // A topic in the main help window.
    virtual void ShowTopic(const QString& helpFile, int topic) = 0;
    // Where the next pop-up goes, in screen coordinates.
    virtual void SetPopupPos(QPoint screenPoint) = 0;
    // A topic as a pop-up: at the position set last, else at the mouse.
    virtual void ShowPopup(const QString& helpFile, int topic) = 0;
};

}  // namespace backup
