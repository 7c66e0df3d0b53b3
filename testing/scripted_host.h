// A host for tests: answers boxes from a queue and records what was shown.
#pragma once

#include "run/host.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace backup {

class TScriptedHost : public IHost {
public:
    struct TShownBox {
        std::string msg;
        TMsgDlgType type;
        TMsgDlgButtons buttons;
    };

    std::deque<TModalResult> answers;     // taken front first
    std::vector<TShownBox> shown;         // every box, in order
    int pumps = 0;                        // ProcessMessages calls
    std::function<void()> onPump;         // runs inside ProcessMessages
    std::function<void(const TShownBox&)> onBox;  // runs when a box is shown

    TModalResult MessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons) override;
    void ProcessMessages() override;
};

}  // namespace backup
