// Everything modal that the dialog shows goes through IDialogHost: message
// boxes, the open and save file dialogs, the input query and the folder
// dialog, plus the message pump that runs while an operation works. The
// program uses TQtDialogHost; tests script the answers and record what was
// shown.
#pragma once

#include "run/host.h"

#include <QString>
#include <QStringList>

class QWidget;

namespace backup {

struct TFileDialogRequest {
    QString title;       // empty: the system's default title
    QString directory;   // starting folder
    QString fileName;    // proposed name (a full path also sets the folder)
    // Pairs of description and masks, "|"-separated, masks ";"-separated:
    // "Backup archives (*.bck)|*.bck|All Files (*.*)|*.*".
    QString filter;
    QString defaultExt;  // without the dot; given to a name typed without extension
    bool multiSelect = false;
    bool mustExist = true;        // open dialogs: only existing files can be chosen
    bool overwritePrompt = false;  // save dialogs: ask before replacing a file
};

// What a message pump handles: everything, or everything but the user's
// input (clicks and keys wait in the queue until later).
enum class TPumpMode { pmAll, pmNoUserInput };

class IDialogHost {
public:
    virtual ~IDialogHost() = default;

    virtual TModalResult MessageDlg(QWidget* parent, const QString& msg, TMsgDlgType type,
                                    TMsgDlgButtons buttons) = 0;
    // The chosen files in the dialog's order; empty when cancelled.
    virtual QStringList GetOpenFileNames(QWidget* parent, const TFileDialogRequest& request) = 0;
    // The chosen file; empty when cancelled.
    virtual QString GetSaveFileName(QWidget* parent, const TFileDialogRequest& request) = 0;
    // A one-line input box; value holds the proposal and receives the text.
    virtual bool InputQuery(QWidget* parent, const QString& caption, const QString& prompt, QString& value) = 0;
    // The folder dialog; folder holds the start (empty: the dialog's own
    // default) and receives the choice. The user may type the name of a
    // folder that does not exist yet: the dialog asks whether to create it
    // and returns it on Yes; the caller creates it.
    virtual bool SelectDirectory(QWidget* parent, QString& folder) = 0;
    // Handles what is pending (repaints, clicks) in the middle of an operation.
    virtual void ProcessMessages(TPumpMode mode) = 0;
    // A question with buttons of its own: the index of the one chosen, -1
    // when the box was closed without a choice.
    virtual int Choose(QWidget* parent, const QString& msg, TMsgDlgType type, const QStringList& buttons) = 0;
    // A message box with a check box under the text ("Do not show this
    // again"); checked holds its start and receives its state.
    virtual TModalResult MessageDlgWithCheck(QWidget* parent, const QString& msg, TMsgDlgType type,
                                             TMsgDlgButtons buttons, const QString& checkText, bool& checked) = 0;
    // A list of lines to edit, one item a line (patterns); false when cancelled.
    virtual bool EditLines(QWidget* parent, const QString& caption, const QString& prompt, QStringList& lines) = 0;

    // A plain message with OK: results and notices.
    void ShowMessage(QWidget* parent, const QString& msg) { MessageDlg(parent, msg, TMsgDlgType::mtCustom, mbOK); }
};

// The real thing: Qt's message boxes and file dialogs, Qt's event processing.
class TQtDialogHost : public IDialogHost {
public:
    TModalResult MessageDlg(QWidget* parent, const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons) override;
    QStringList GetOpenFileNames(QWidget* parent, const TFileDialogRequest& request) override;
    QString GetSaveFileName(QWidget* parent, const TFileDialogRequest& request) override;
    bool InputQuery(QWidget* parent, const QString& caption, const QString& prompt, QString& value) override;
    bool SelectDirectory(QWidget* parent, QString& folder) override;
    void ProcessMessages(TPumpMode mode) override;
    int Choose(QWidget* parent, const QString& msg, TMsgDlgType type, const QStringList& buttons) override;
    TModalResult MessageDlgWithCheck(QWidget* parent, const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons,
                                     const QString& checkText, bool& checked) override;
    bool EditLines(QWidget* parent, const QString& caption, const QString& prompt, QStringList& lines) override;
};

// "Desc (*.a, *.b)|*.a;*.b|..." as Qt name filters: "Desc (*.a *.b)". "*.*"
// becomes "*", since on this system it would leave out names without a dot.
QStringList QtNameFilters(const QString& filter);

// The engine's host interface over a dialog host: its message boxes belong to
// the dialog's window and its pump is the dialog's.
class TEngineHost : public IHost {
public:
    TEngineHost(IDialogHost& host, QWidget* parent) : host_(host), parent_(parent) {}
    TModalResult MessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons) override;
    void ProcessMessages() override { host_.ProcessMessages(pumpMode); }

    // What the engine's pump handles; the dialog narrows it while it reads a
    // catalogue.
    TPumpMode pumpMode = TPumpMode::pmAll;

private:
    IDialogHost& host_;
    QWidget* parent_;
};

}  // namespace backup
