// A user manager for the tests: says whether it runs and records what it is
// asked, as the systemctl commands it stands for.
#pragma once

#include "user_manager.h"

#include <string>
#include <vector>

namespace backup {

class TRecordingUserManager : public IUserManager {
public:
    bool available = true;
    std::vector<std::string> calls;

    bool Available() override { return available; }
    void Reload() override { calls.push_back("daemon-reload"); }
    void Enable(const std::string& unit, bool now) override
    {
        calls.push_back(std::string("enable ") + (now ? "--now " : "") + unit);
    }
    void Disable(const std::string& unit, bool now) override
    {
        calls.push_back(std::string("disable ") + (now ? "--now " : "") + unit);
    }
};

}  // namespace backup
