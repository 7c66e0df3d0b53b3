// A help topic as a pop-up: a small framed note at a screen point, without
// links, that closes on a click (inside or out) or a key.
#pragma once

#include <QFrame>

class QLabel;

namespace backup {

class THelpPopup : public QFrame {
    Q_OBJECT

public:
    THelpPopup();

    // Shows html with its top left corner at point, moved into the screen.
    void ShowAt(const QString& html, QPoint point);
    QString Text() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* text_;
};

}  // namespace backup
