// The program's help engine: the help window and the pop-up, made when first
// needed, over the help file named in each call.
#pragma once

#include "help_engine.h"

#include <memory>
#include <optional>

namespace backup {

class THelpPopup;
class THelpWindow;

class THelpViewer : public IHelpEngine {
public:
    THelpViewer();
    ~THelpViewer() override;

    void ShowContents(const QString& helpFile) override;
    void ShowTopic(const QString& helpFile, int topic) override;
    void SetPopupPos(QPoint screenPoint) override;
    void ShowPopup(const QString& helpFile, int topic) override;

    // Null until first shown.
    THelpWindow* Window() const { return window_.get(); }
    THelpPopup* Popup() const { return popup_.get(); }

private:
    THelpWindow& EnsureWindow();

    std::unique_ptr<THelpWindow> window_;
    std::unique_ptr<THelpPopup> popup_;
    std::optional<QPoint> popupPos_;
};

}  // namespace backup
