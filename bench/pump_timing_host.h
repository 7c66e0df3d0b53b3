// A host that answers nothing and times the gaps between message pumps: the
// longest one is how long a dialog over the engine would stop responding.
#pragma once

#include "run/host.h"

#include <algorithm>
#include <chrono>

class TPumpTimingHost : public backup::THeadlessHost {
public:
    using TClock = std::chrono::steady_clock;

    void ProcessMessages() override { Mark(); }

    // Starts timing afresh (the start of a run).
    void Restart()
    {
        last_ = TClock::now();
        longest_ = 0;
    }

    // Counts the time since the last pump (the end of a run).
    void Mark()
    {
        const auto now = TClock::now();
        longest_ = std::max(longest_, std::chrono::duration<double, std::milli>(now - last_).count());
        last_ = now;
    }

    double LongestGapMs() const { return longest_; }

private:
    TClock::time_point last_ = TClock::now();
    double longest_ = 0;
};
