/*
 * Asking for a disk goes through the virtual MessageDlg, so the headless host, which answers every
 * box with NegativeAnswer, turns an OK and Cancel request into mrCancel and thereby refuses the
 * disk.
 */
#include "run/host.h"

#include <iostream>

namespace backup {

bool IHost::AskForDisk(const std::string& prompt, unsigned /*diskNumber*/)
{
    return MessageDlg(prompt, TMsgDlgType::mtInformation, mbOK | mbCancel) == TModalResult::mrOk;
}

TModalResult NegativeAnswer(TMsgDlgButtons buttons)
{
    return (buttons & mbCancel) ? TModalResult::mrCancel
           : (buttons & mbNo)   ? TModalResult::mrNo
                                : TModalResult::mrOk;
}

TModalResult THeadlessHost::MessageDlg(const std::string& msg, TMsgDlgType /*type*/, TMsgDlgButtons buttons)
{
    std::cerr << msg << '\n';
    return NegativeAnswer(buttons);
}

IHost& DefaultHost()
{
    // Built on the first call; later callers share this one object.
    static THeadlessHost host;
    return host;
}

}  // namespace backup
