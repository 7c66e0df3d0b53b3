// The systemd user manager, as far as the schedules need it: whether one
// runs for the user, and making it read, enable and disable their units.
#pragma once

#include <string>

namespace backup {

class IUserManager {
public:
    virtual ~IUserManager() = default;

    // Whether a user manager answers.
    virtual bool Available() = 0;
    // Each throws EScheduleError with the manager's words when it refuses.
    virtual void Reload() = 0;
    // Enables the unit and, with now, starts it (a timer) at once.
    virtual void Enable(const std::string& unit, bool now) = 0;
    // Disables the unit and, with now, stops it; a unit it does not know is no error.
    virtual void Disable(const std::string& unit, bool now) = 0;
};

// Through "systemctl --user" (found in PATH).
class TSystemctlUserManager : public IUserManager {
public:
    bool Available() override;
    void Reload() override;
    void Enable(const std::string& unit, bool now) override;
    void Disable(const std::string& unit, bool now) override;
};

}  // namespace backup
