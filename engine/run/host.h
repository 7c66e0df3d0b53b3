// The host interface: what the engine needs from the program that runs it.
//
// The engine never talks to a screen or a terminal. It shows message boxes,
// asks for disks and lets the host process pending messages (after every chunk)
// through this interface; the dialog, the command line and the tests each
// implement it.
#pragma once

#include <string>

namespace backup {

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum TMsgDlgBtn : unsigned { mbYes = 1u << 0, mbNo = 1u << 1, mbOK = 1u << 2, mbCancel = 1u << 3 };
using TMsgDlgButtons = unsigned;

enum class TModalResult { mrNone, mrOk, mrCancel, mrYes, mrNo };

// The answer of a box closed without a choice: Cancel, else No, else OK.
TModalResult NegativeAnswer(TMsgDlgButtons buttons);

class IHost {
public:
    virtual ~IHost() = default;

    // A modal message box; returns the button chosen (mrCancel or mrNo when
    // the box was closed without a choice).
    virtual TModalResult MessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons) = 0;

    // Lets the host handle what is pending (repaint, a click on Cancel ...).
    virtual void ProcessMessages() = 0;

    // Asks for volume diskNumber with the prompt text given; true to go on.
    // By default an information box with OK and Cancel.
    virtual bool AskForDisk(const std::string& prompt, unsigned diskNumber);
};

// The host used when none was injected: no one to ask, so every question gets
// its negative answer (Cancel, No) and messages go to standard error.
class THeadlessHost : public IHost {
public:
    TModalResult MessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons) override;
    void ProcessMessages() override {}
};

IHost& DefaultHost();

}  // namespace backup
