// Desktop notifications of scheduled runs: org.freedesktop.Notifications on
// the user's session bus, through libsystemd's sd-bus (bck links no Qt).
//
// Each notice carries the action "default", which the desktop sends when
// the notice is clicked; bck then opens the dialog on the notice's set. A
// process that has gone hears no click, so the sender waits for them (see
// WaitForClicks).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace bck {

class TDesktopNotifier {
public:
    // Connects to the session bus: DBUS_SESSION_BUS_ADDRESS, else the bus
    // in the user's runtime folder (cron sets neither variable).
    TDesktopNotifier();
    ~TDesktopNotifier();
    TDesktopNotifier(const TDesktopNotifier&) = delete;
    TDesktopNotifier& operator=(const TDesktopNotifier&) = delete;

    // False, with the reason in Error(), when there is no bus or no
    // notification service on it.
    bool Notify(const std::string& summary, const std::string& body, bool urgent, const std::string& setPath);
    const std::string& Error() const { return error_; }

    // Until every notice sent was clicked or closed, or for at most limit:
    // a click calls open with the notice's set. Returns at once when the
    // desktop shows no clickable notices.
    void WaitForClicks(std::chrono::seconds limit, const std::function<void(const std::string& setPath)>& open);

private:
    struct TBus;
    bool Connect();
    void Signal(bool clicked, std::uint32_t id);

    std::unique_ptr<TBus> bus_;
    std::string error_;
    bool clickable_ = false;  // the desktop shows actions
    std::map<std::uint32_t, std::string> open_;  // notices not yet clicked or closed, with their sets
    std::function<void(const std::string&)> onClick_;
};

// Text for a notice's body, which desktops may read as markup: "&", "<" and
// ">" escaped, bytes that are no UTF-8 (D-Bus carries nothing else) as "?".
std::string NoticeText(const std::string& text);

}  // namespace bck
