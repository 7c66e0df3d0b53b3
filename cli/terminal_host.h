// The host of the command line: messages on standard error, questions asked
// on the terminal, or answered OK with --yes or when there is no terminal.
#pragma once

#include "run/host.h"

#include <chrono>
#include <string>

namespace bck {

class TTerminalHost : public backup::IHost {
public:
    explicit TTerminalHost(bool assumeYes);

    backup::TModalResult MessageDlg(const std::string& msg, backup::TMsgDlgType type,
                                    backup::TMsgDlgButtons buttons) override;
    void ProcessMessages() override {}

    bool Interactive() const { return interactive_; }

private:
    bool assumeYes_;
    bool interactive_;
};

// A one-line progress bar on standard error, drawn only when it is a terminal.
class TProgressBar {
public:
    // wanted false (--quiet) keeps it off on a terminal too.
    explicit TProgressBar(bool wanted = true);
    ~TProgressBar();
    TProgressBar(const TProgressBar&) = delete;
    TProgressBar& operator=(const TProgressBar&) = delete;

    void Update(unsigned percent, const std::string& fileName);
    // Clears the line so that the next message starts on a clean line.
    void Clear();
    bool Enabled() const { return enabled_; }
    // The bar alive at the moment, so that an error can clear it first.
    static TProgressBar* Active();

private:
    bool enabled_;
    bool drawn_ = false;
    TProgressBar* outer_ = nullptr;
    unsigned lastPercent_ = 101;
    std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace bck
