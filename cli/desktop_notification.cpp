/*
 * Shows desktop notices over the user's D-Bus session bus and reports which ones were clicked. The
 * first Notify connects, subscribes to the click and close signals and asks what the desktop can
 * do; each notice sent is then remembered by its id together with a backup set path. Signals are
 * dispatched only while WaitForClicks runs, which hands the path of a clicked notice to its
 * callback. Failures are kept as text in error_, and the caller sees only false.
 */
#include "desktop_notification.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace bck {

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
constexpr char kAppName[] = "Backup";
constexpr char kIcon[] = "backup";  // the installed icon, and the menu entry's name
constexpr std::uint8_t kUrgencyNormal = 1;
constexpr std::uint8_t kUrgencyCritical = 2;

// Flushes before closing, so that messages still queued are sent before the connection goes.
struct TBusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct TMessageUnref {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
struct TSlotUnref {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using TMessage = std::unique_ptr<sd_bus_message, TMessageUnref>;
using TSlot = std::unique_ptr<sd_bus_slot, TSlotUnref>;

// Owns an sd_bus_error, which sd-bus fills with allocated strings that must be freed after use.
class TBusError {
public:
    ~TBusError() { sd_bus_error_free(&error_); }
    sd_bus_error* get() { return &error_; }
    std::string Text(int r) const
    {
        // The bus supplies a message only when the other side or the library set one; otherwise
        // the errno text serves, whichever sign r has.
        return error_.message != nullptr ? error_.message : std::strerror(r < 0 ? -r : r);
    }

private:
    sd_bus_error error_{};  // SD_BUS_ERROR_NULL, without its C compound literal
};

// Length of the UTF-8 sequence at s (at most n bytes), 0 when it is none.
std::size_t Utf8Length(const unsigned char* s, std::size_t n)
{
    if (s[0] < 0x80)
        return 1;
    // The first byte gives the length: 0xE2 starts a sequence of 3. 0xC0 and 0xC1 could only start
    // overlong forms, and bytes above 0xF4 would pass U+10FFFF, so they count as invalid.
    std::size_t len = s[0] >= 0xC2 && s[0] <= 0xDF ? 2 : s[0] >= 0xE0 && s[0] <= 0xEF ? 3 : s[0] >= 0xF0 && s[0] <= 0xF4 ? 4 : 0;
    if (len == 0 || len > n)
        return 0;
    for (std::size_t i = 1; i < len; ++i)
        if ((s[i] & 0xC0) != 0x80)
            return 0;
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((s[0] == 0xE0 && s[1] < 0xA0) || (s[0] == 0xED && s[1] >= 0xA0) || (s[0] == 0xF0 && s[1] < 0x90) ||
        (s[0] == 0xF4 && s[1] >= 0x90))
        return 0;
    return len;
}

}  // namespace

// Members are destroyed in reverse order, so both slots are released before the bus they belong
// to. Keep bus first.
struct TDesktopNotifier::TBus {
    std::unique_ptr<sd_bus, TBusUnref> bus;
    TSlot invoked;
    TSlot closed;
};

// Makes text fit for a notice: D-Bus strings must be valid UTF-8, and notice bodies may be read as
// markup. Each invalid byte becomes one "?" and scanning resumes at the next byte, so "a", 0xFF,
// "<" gives "a?&lt;".
std::string NoticeText(const std::string& text)
{
    std::string out;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = Utf8Length(s + i, text.size() - i);
        if (len == 0) {
            out += '?';
            ++i;
            continue;
        }
        const char c = text[i];
        if (len == 1 && c == '&')
            out += "&amp;";
        else if (len == 1 && c == '<')
            out += "&lt;";
        else if (len == 1 && c == '>')
            out += "&gt;";
        else
            out.append(text, i, len);
        i += len;
    }
    return out;
}

TDesktopNotifier::TDesktopNotifier() = default;
TDesktopNotifier::~TDesktopNotifier() = default;

// Sets bus_ only after every step has succeeded, so a non-null bus_ means a connection that is
// listening and was answered by a notification service.
bool TDesktopNotifier::Connect()
{
    if (bus_)
        return true;
    if (!error_.empty())
        return false;  // said once: no bus, or no one showing notices on it
    sd_bus* raw = nullptr;
    int r = 0;
    // sd_bus_open_user finds the bus through these variables. Without them the address is built
    // from the user id: 1000 gives /run/user/1000/bus.
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr || std::getenv("XDG_RUNTIME_DIR") != nullptr) {
        r = sd_bus_open_user(&raw);
    } else {
        // Where a session bus runs for the user, it listens here.
        r = sd_bus_new(&raw);
        if (r >= 0) {
            const std::string address = "unix:path=/run/user/" + std::to_string(getuid()) + "/bus";
            if ((r = sd_bus_set_address(raw, address.c_str())) >= 0 && (r = sd_bus_set_bus_client(raw, 1)) >= 0)
                r = sd_bus_start(raw);
        }
    }
    // Takes ownership before r is tested, so a bus that was created but failed to start is
    // released too.
    std::unique_ptr<sd_bus, TBusUnref> bus(raw);
    if (r < 0) {
        error_ = std::string("no session bus: ") + std::strerror(-r);
        return false;
    }
    auto b = std::make_unique<TBus>();
    b->bus = std::move(bus);
    // The answers to clicks are signals; listen before the first notice goes out.
    sd_bus_slot* slot = nullptr;
    // The callbacks get this as a bare pointer, so the notifier must stay at its address as long
    // as the slots live.
    r = sd_bus_match_signal(
        b->bus.get(), &slot, nullptr, kPath, kInterface, "ActionInvoked",
        [](sd_bus_message* m, void* self, sd_bus_error*) -> int {
            std::uint32_t id = 0;
            const char* action = nullptr;
            if (sd_bus_message_read(m, "us", &id, &action) >= 0 && action != nullptr && std::strcmp(action, "default") == 0)
                static_cast<TDesktopNotifier*>(self)->Signal(true, id);
            return 0;
        },
        this);
    b->invoked.reset(slot);
    if (r >= 0) {
        slot = nullptr;
        r = sd_bus_match_signal(
            b->bus.get(), &slot, nullptr, kPath, kInterface, "NotificationClosed",
            [](sd_bus_message* m, void* self, sd_bus_error*) -> int {
                std::uint32_t id = 0;
                std::uint32_t reason = 0;
                if (sd_bus_message_read(m, "uu", &id, &reason) >= 0)
                    static_cast<TDesktopNotifier*>(self)->Signal(false, id);
                return 0;
            },
            this);
        b->closed.reset(slot);
    }
    if (r < 0) {
        error_ = std::string("cannot listen on the session bus: ") + std::strerror(-r);
        return false;
    }

    // Whether notices can be clicked at all.
    TBusError error;
    sd_bus_message* reply = nullptr;
    // Also shows whether anyone provides notices: a bus without such a service fails here, before
    // a notice is tried.
    r = sd_bus_call_method(b->bus.get(), kService, kPath, kInterface, "GetCapabilities", error.get(), &reply, "");
    const TMessage replyOwner(reply);
    if (r < 0) {
        error_ = "no desktop notifications: " + error.Text(r);
        return false;
    }
    // Without "actions" among the capabilities, clickable_ stays false and WaitForClicks returns
    // at once. Notices are still sent.
    if (sd_bus_message_enter_container(reply, 'a', "s") >= 0) {
        const char* capability = nullptr;
        while (sd_bus_message_read(reply, "s", &capability) > 0)
            clickable_ = clickable_ || std::strcmp(capability, "actions") == 0;
        sd_bus_message_exit_container(reply);
    }
    bus_ = std::move(b);
    return true;
}

bool TDesktopNotifier::Notify(const std::string& summary, const std::string& body, bool urgent,
                              const std::string& setPath)
{
    if (!Connect())
        return false;
    sd_bus* bus = bus_->bus.get();
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_call(bus, &raw, kService, kPath, kInterface, "Notify");
    const TMessage call(raw);
    const std::string title = NoticeText(summary);
    const std::string text = NoticeText(body);
    const std::uint32_t replaces = 0;
    const std::int32_t timeout = -1;  // as the desktop likes
    // The arguments must follow the order of the Notify signature: these five, then actions, hints
    // and timeout. Each append runs only if the ones before it succeeded.
    if (r >= 0)
        r = sd_bus_message_append(call.get(), "susss", kAppName, replaces, kIcon, title.c_str(), text.c_str());
    // The 2 counts strings, not actions: a key and its label. The key "default" stands for a click
    // on the notice itself, and the ActionInvoked handler compares against it.
    if (r >= 0)
        r = sd_bus_message_append(call.get(), "as", 2, "default", "Open the backup set");
    // Here the 2 counts dictionary entries, each a key, the type of its value and the value. The
    // urgency must go as a byte, "y".
    if (r >= 0)
        r = sd_bus_message_append(call.get(), "a{sv}", 2, "urgency", "y", urgent ? kUrgencyCritical : kUrgencyNormal,
                                  "desktop-entry", "s", kIcon);
    if (r >= 0)
        r = sd_bus_message_append(call.get(), "i", timeout);
    TBusError error;
    sd_bus_message* reply = nullptr;
    if (r >= 0)
        r = sd_bus_call(bus, call.get(), 0, error.get(), &reply);
    const TMessage replyOwner(reply);
    std::uint32_t id = 0;
    if (r >= 0)
        r = sd_bus_message_read(reply, "u", &id);
    if (r < 0) {
        error_ = "the notice could not be sent: " + error.Text(r);
        return false;
    }
    // Only notices accepted by the desktop are entered, under the id it gave them; Signal looks
    // them up by it.
    open_[id] = setPath;
    return true;
}

void TDesktopNotifier::Signal(bool clicked, std::uint32_t id)
{
    const auto it = open_.find(id);
    if (it == open_.end())
        return;  // another program's notice
    // Copied before the erase, which destroys the stored string. Erasing first also means that the
    // close signal following a click finds nothing, so a notice calls back at most once.
    const std::string set = it->second;
    open_.erase(it);
    if (clicked && onClick_)
        onClick_(set);
}

// Returns when every notice was clicked or closed, when the limit has passed, or when the bus
// fails. Blocks the calling thread, and open runs on it.
void TDesktopNotifier::WaitForClicks(std::chrono::seconds limit, const std::function<void(const std::string&)>& open)
{
    if (!bus_ || !clickable_)
        return;
    onClick_ = open;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    sd_bus* bus = bus_->bus.get();
    while (!open_.empty()) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0)
            break;
        // Something was handled and more may be queued, so process again; waiting comes only once
        // the queue is empty.
        if (r > 0)
            continue;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            break;
        const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
        // A signal that interrupts the wait is no failure: the loop goes round and works out the
        // remaining time anew.
        if (const int w = sd_bus_wait(bus, static_cast<std::uint64_t>(usec)); w < 0 && w != -EINTR)
            break;
    }
    // The callback may refer to the caller's locals, so it must not be kept after returning.
    onClick_ = nullptr;
}

}  // namespace bck
