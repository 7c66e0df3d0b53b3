/*
 * Shows help topics in a text browser and keeps a stack of topic numbers for going back.
 * ShowTopic, the Contents button, links and Back all end in Navigate, which updates the stack,
 * reads the file and shows either the topic or a message. Only a topic really shown becomes
 * current_, so messages never enter the stack.
 */
#include "help_window.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace backup {

namespace {

const QString kLinkScheme = QStringLiteral("topic");

}  // namespace

THelpWindow::THelpWindow(QWidget* parent)
    : QWidget(parent, Qt::Window),
      contents_(new QPushButton(QStringLiteral("&Contents"), this)),
      back_(new QPushButton(QStringLiteral("&Back"), this)),
      view_(new QTextBrowser(this))
{
    setObjectName(QStringLiteral("HelpWindow"));
    setWindowTitle(QStringLiteral("Help"));
    // Help open on its own must not keep the program alive once the dialog is closed.
    setAttribute(Qt::WA_QuitOnClose, false);
    contents_->setObjectName(QStringLiteral("HelpContentsButton"));
    back_->setObjectName(QStringLiteral("HelpBackButton"));
    view_->setObjectName(QStringLiteral("HelpTopicView"));
    // The browser must not load links itself; it still emits anchorClicked, and LinkClicked
    // decides what to do.
    view_->setOpenLinks(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(contents_);
    buttons->addWidget(back_);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(view_);

    const int line = fontMetrics().height();
    resize(line * 40, line * 44);

    connect(contents_, &QPushButton::clicked, this, [this] { Navigate(kContentsTopic, true); });
    connect(back_, &QPushButton::clicked, this, &THelpWindow::Back);
    connect(view_, &QTextBrowser::anchorClicked, this, &THelpWindow::LinkClicked);
    back_->setEnabled(false);
}

void THelpWindow::ShowTopic(const QString& helpFile, int topic)
{
    helpFile_ = helpFile;
    // A topic left over from before the window was closed is not remembered, though older entries
    // stay in the stack.
    Navigate(topic, isVisible());
    show();
    raise();
    activateWindow();
}

QString THelpWindow::Text() const
{
    return view_->toPlainText();
}

void THelpWindow::Navigate(int topic, bool remember)
{
    // Going from topic 5 to 7 pushes 5; asking for 7 again pushes nothing, and neither does
    // leaving a message, where current_ is -1.
    if (remember && current_ >= 0 && current_ != topic)
        history_.push_back(current_);
    // Set ahead of the early returns, so Back also works from a message.
    back_->setEnabled(!history_.empty());

    // Read anew each time: the file may have been replaced while the window was open.
    QString error;
    loaded_ = ReadHelpFile(helpFile_, file_, error);
    if (!loaded_) {
        setWindowTitle(QStringLiteral("Help"));
        contents_->setEnabled(false);
        ShowMessage(QStringLiteral("Help is not available"), error);
        return;
    }
    setWindowTitle(file_.title.isEmpty() ? QStringLiteral("Help") : file_.title);
    contents_->setEnabled(file_.Find(kContentsTopic) != nullptr);
    const THelpTopic* shown = file_.Find(topic);
    if (shown == nullptr) {
        ShowMessage(QStringLiteral("Topic not found"),
                    QStringLiteral("The help file %1 has no topic %2.").arg(helpFile_).arg(topic));
        return;
    }
    current_ = topic;
    view_->setHtml(TopicHtml(*shown, true));
}

void THelpWindow::ShowMessage(const QString& title, const QString& text)
{
    current_ = -1;
    view_->setHtml(QStringLiteral("<h3>%1</h3><p>%2</p>").arg(title.toHtmlEscaped(), text.toHtmlEscaped()));
}

void THelpWindow::LinkClicked(const QUrl& url)
{
    bool ok = false;
    // A link "topic:12" has the scheme "topic" and the path "12"; a path that is not a number
    // leaves ok false and the click is ignored.
    const int topic = url.path().toInt(&ok);
    if (url.scheme() == kLinkScheme && ok)
        Navigate(topic, true);
}

void THelpWindow::Back()
{
    if (history_.empty())
        return;
    const int topic = history_.back();
    // Popped before Navigate, which sets the button's state from what is left; passing false keeps
    // the topic being left off the stack.
    history_.pop_back();
    Navigate(topic, false);
}

}  // namespace backup
