/*
 * Puts questions and progress on standard error and reads answers from standard input. A message
 * with neither a No nor a Cancel button is printed and answered at once; a question waits for a
 * line unless an interrupt request ends it. Progress bars register in one shared pointer, each
 * keeping the one before it, so that other code can find the live bar.
 */
#include "terminal_host.h"

#include "archive_text.h"

#include "platform/interrupt.h"

#include <cctype>
#include <cerrno>
#include <poll.h>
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
    // The buttons also fix the result values: mbYes with mbNo gives mrYes or mrNo, mbOK with
    // mbCancel gives mrOk or mrCancel.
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
    // Wait for the answer so that a Ctrl-C is seen even when it comes just
    // before the read begins (the signal then interrupts nothing).
    for (;;) {
        if (backup::InterruptRequested())
            return no;
        pollfd in{STDIN_FILENO, POLLIN, 0};
        // The 100 ms limit brings the loop back to the interrupt check, as EINTR does; another
        // poll error counts as a refusal.
        const int ready = ::poll(&in, 1, 100);
        if (ready > 0)
            break;
        if (ready < 0 && errno != EINTR)
            return no;
    }
    std::string answer;
    if (backup::InterruptRequested() || !std::getline(std::cin, answer))
        return no;
    if (answer.empty())
        return yes;
    // Only the first character counts, in either case: "Yes" and "ok" accept, " y" with a leading
    // space declines.
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(answer[0])));
    return (c == 'y' || c == 'o') ? yes : no;
}

// ---------------------------------------------------------------------------

namespace {
TProgressBar* gActiveBar = nullptr;
}

// outer_ takes the previous bar before the body replaces it; nested bars must end in reverse order
// for the destructor to restore the right one.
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
    // lastPercent_ starts at 101, so a first call with 0 to 100 is drawn whatever the clock says.
    if (percent == lastPercent_ && now - lastDraw_ < std::chrono::milliseconds(100))
        return;
    lastPercent_ = percent;
    lastDraw_ = now;

    constexpr unsigned kWidth = 30;
    // 45 percent gives 45 * 30 / 100 = 13 marks, and the resize pads the other 17 with dots.
    const unsigned filled = percent >= 100 ? kWidth : percent * kWidth / 100;
    std::string bar(filled, '#');
    bar.resize(kWidth, '.');
    std::string name = EscapeControls(fileName);  // names may come from an archive
    constexpr std::size_t kNameWidth = 40;
    if (name.size() > kNameWidth) {
        // Keeps the end of a long name: for 50 bytes from is 13, and the last 37 bytes with the
        // dots make 40.
        std::size_t from = name.size() - (kNameWidth - 3);
        while (from < name.size() && (static_cast<unsigned char>(name[from]) & 0xC0) == 0x80)
            ++from;  // start on a whole UTF-8 character
        name = "..." + name.substr(from);
    }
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
