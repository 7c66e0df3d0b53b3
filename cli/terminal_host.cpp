#include "terminal_host.h"

#include <cctype>
#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace bck {

using backup::TModalResult;

TTerminalHost::TTerminalHost(bool assumeYes)
    : assumeYes_(assumeYes), interactive_(isatty(STDIN_FILENO) != 0 && isatty(STDERR_FILENO) != 0)
{
}

TModalResult TTerminalHost::MessageDlg(const std::string& msg, backup::TMsgDlgType /*type*/,
                                       backup::TMsgDlgButtons buttons)
{
    const bool question = (buttons & (backup::mbCancel | backup::mbNo)) != 0;
    const TModalResult yes = (buttons & backup::mbYes) ? TModalResult::mrYes : TModalResult::mrOk;
    const TModalResult no = (buttons & backup::mbCancel) ? TModalResult::mrCancel : TModalResult::mrNo;

    std::cerr << msg;
    if (!question) {
        std::cerr << '\n';
        return TModalResult::mrOk;
    }
    if (assumeYes_ || !interactive_) {
        std::cerr << " [yes]\n";
        return yes;
    }
    std::cerr << ((buttons & backup::mbYes) ? " [Y/n] " : " [OK/cancel] ") << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer))
        return no;
    if (answer.empty())
        return yes;
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(answer[0])));
    return (c == 'y' || c == 'o') ? yes : no;
}

// ---------------------------------------------------------------------------

namespace {
TProgressBar* gActiveBar = nullptr;
}

TProgressBar::TProgressBar(bool wanted) : enabled_(wanted && isatty(STDERR_FILENO) != 0), outer_(gActiveBar)
{
    gActiveBar = this;
}

TProgressBar::~TProgressBar()
{
    Clear();
    gActiveBar = outer_;
}

TProgressBar* TProgressBar::Active()
{
    return gActiveBar;
}

void TProgressBar::Update(unsigned percent, const std::string& fileName)
{
    if (!enabled_)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (percent == lastPercent_ && now - lastDraw_ < std::chrono::milliseconds(100))
        return;
    lastPercent_ = percent;
    lastDraw_ = now;

    constexpr unsigned kWidth = 30;
    const unsigned filled = percent >= 100 ? kWidth : percent * kWidth / 100;
    std::string bar(filled, '#');
    bar.resize(kWidth, '.');
    std::string name = fileName;
    constexpr std::size_t kNameWidth = 40;
    if (name.size() > kNameWidth)
        name = "..." + name.substr(name.size() - (kNameWidth - 3));
    std::fprintf(stderr, "\r\033[K[%s] %3u%%  %s", bar.c_str(), percent, name.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void TProgressBar::Clear()
{
    if (enabled_ && drawn_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        drawn_ = false;
    }
}

}  // namespace bck
