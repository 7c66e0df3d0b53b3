/*
 * Plays the user in tests, with scripted answers and callbacks.
 */
#include "testing/scripted_host.h"

namespace backup {

TModalResult TScriptedHost::MessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons)
{
    shown.push_back({msg, type, buttons});
    // Runs before the queue is looked at, so the callback can still queue the answer to this very
    // box.
    if (onBox)
        onBox(shown.back());
    if (answers.empty())
        return NegativeAnswer(buttons);
    const TModalResult answer = answers.front();
    answers.pop_front();
    return answer;
}

void TScriptedHost::ProcessMessages()
{
    ++pumps;
    if (onPump)
        onPump();
}

}  // namespace backup
