// The main help window: one topic at a time, with its links, a Contents and a
// Back button. It reads the help file anew for every request, so it always
// shows the file as it is, and tells a missing file or topic in its own words.
#pragma once

#include "help_file.h"

#include <QWidget>

#include <vector>

class QPushButton;
class QTextBrowser;
class QUrl;

namespace backup {

class THelpWindow : public QWidget {
    Q_OBJECT

public:
    explicit THelpWindow(QWidget* parent = nullptr);

    // Shows the topic of helpFile, brings the window up, and keeps the topic
    // shown before for Back.
    void ShowTopic(const QString& helpFile, int topic);
    // The topic shown; -1 while a message is shown instead.
    int CurrentTopic() const { return current_; }
    QString Text() const;

private:
    void Navigate(int topic, bool remember);
    void LinkClicked(const QUrl& url);
    void Back();
    void ShowMessage(const QString& title, const QString& text);

    QPushButton* contents_;
    QPushButton* back_;
    QTextBrowser* view_;
    QString helpFile_;
    THelpFile file_;
    bool loaded_ = false;
    int current_ = -1;
    std::vector<int> history_;
};

}  // namespace backup
