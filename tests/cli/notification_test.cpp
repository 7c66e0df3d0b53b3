// Desktop notices of scheduled runs, seen on a private session bus: ctest
// runs this program under dbus-run-session, and a stand-in notification
// service on that bus records every notice and answers it with a click, a
// close or nothing. bck is a copy beside a stand-in dialog that notes what
// it was opened on.
#include "run_program.h"
#include "test_util.h"

#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr char kPath[] = "/org/freedesktop/Notifications";
// Serves both as the name the service takes on the bus and as the interface of its methods and
// signals.
constexpr char kInterface[] = "org.freedesktop.Notifications";

// One Notify call as it was received. An urgency of -1 means that the caller sent no such hint,
// which differs from 0, a valid level.
struct Notice {
    std::string app;
    std::string icon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    int urgency = -1;
    std::string desktopEntry;
};

// org.freedesktop.Notifications as a desktop offers it, on a thread of its
// own with a connection of its own.
class NotificationService {
public:
    // Both answers end with NotificationClosed; Click sends ActionInvoked before it.
    enum class Answer { Click, Close };

    // Returns once the thread has taken the bus name and added its object, so a bck started
    // afterwards finds the service. On an error the thread is joined before the throw: the
    // destructor does not run for an object whose constructor throws, and destroying a thread that
    // is still joinable ends the program.
    explicit NotificationService(Answer answer) : answer_(answer)
    {
        std::promise<std::string> started;
        auto ready = started.get_future();
        thread_ = std::thread([this, &started] { Serve(started); });
        const std::string error = ready.get();
        if (!error.empty()) {
            thread_.join();
            throw std::runtime_error(error);
        }
    }
    // The thread uses the members of this object, so it must have ended before they go. It sees
    // stop_ after one wait of at most 50 ms.
    ~NotificationService()
    {
        stop_ = true;
        thread_.join();
    }

    // Gives a copy made under the lock, since the service thread may add a notice at any moment.
    std::vector<Notice> Notices()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return notices_;
    }

private:
    // The connection is opened, used and closed on this one thread, because an sd-bus connection
    // must not be shared between threads. Each step runs only if the one before it gave no
    // negative error number.
    void Serve(std::promise<std::string>& started)
    {
        sd_bus* bus = nullptr;
        sd_bus_slot* slot = nullptr;
        int r = sd_bus_open_user(&bus);
        if (r >= 0)
            r = sd_bus_request_name(bus, kInterface, 0);
        if (r >= 0)
            r = sd_bus_add_object(bus, &slot, kPath, &NotificationService::Handle, this);
        // An empty string tells the constructor that the service is up; any other text is the
        // error it throws.
        started.set_value(r < 0 ? std::string("cannot serve notifications: ") + std::strerror(-r) : std::string());
        // sd_bus_process returns 0 when nothing is left to do, and only then does the loop wait.
        // The wait is given in microseconds, so 50000 is 50 ms, short enough for stop_ to be
        // noticed soon. A negative result ends the loop.
        while (r >= 0 && !stop_) {
            r = sd_bus_process(bus, nullptr);
            if (r == 0)
                r = sd_bus_wait(bus, 50000);
        }
        sd_bus_slot_unref(slot);
        // Flushing sends the replies and signals that are still queued before the connection
        // closes.
        sd_bus_flush_close_unref(bus);
    }

    // Called by sd_bus_process on the service thread for each message to the object. Returning 0
    // says that the message was not handled here, so sd-bus goes on with its own handling; a
    // positive result says it was answered.
    static int Handle(sd_bus_message* m, void* self, sd_bus_error*)
    {
        auto& service = *static_cast<NotificationService*>(self);
        if (sd_bus_message_is_method_call(m, kInterface, "GetCapabilities"))
            return sd_bus_reply_method_return(m, "as", 2, "actions", "body");
        if (!sd_bus_message_is_method_call(m, kInterface, "Notify"))
            return 0;
        Notice n;
        const char* app = nullptr;
        std::uint32_t replaces = 0;
        const char* icon = nullptr;
        const char* summary = nullptr;
        const char* body = nullptr;
        // The arguments must be read in the order of the call's signature. The pointers lead into
        // the message and are valid as long as it is, so the next line copies the texts into the
        // notice.
        sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body);
        n = {app, icon, summary, body, {}, -1, {}};
        const char* text = nullptr;
        sd_bus_message_enter_container(m, 'a', "s");
        // Reading gives 0 at the end of the array. The actions are a flat list in which a key and
        // its label follow each other, so one action makes two strings.
        while (sd_bus_message_read(m, "s", &text) > 0)
            n.actions.emplace_back(text);
        sd_bus_message_exit_container(m);
        sd_bus_message_enter_container(m, 'a', "{sv}");
        // Each hint is a key with a variant as its value. A value of no interest still has to be
        // skipped, because a container cannot be left before it has been read to its end.
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* key = nullptr;
            sd_bus_message_read(m, "s", &key);
            if (std::strcmp(key, "urgency") == 0) {
                std::uint8_t urgency = 0;
                sd_bus_message_read(m, "v", "y", &urgency);
                n.urgency = urgency;
            } else if (std::strcmp(key, "desktop-entry") == 0) {
                sd_bus_message_read(m, "v", "s", &text);
                n.desktopEntry = text;
            } else {
                sd_bus_message_skip(m, "v");
            }
            sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);
        // The number of notices so far is the id, so the first gets 1 and none gets 0. The notice
        // is stored before the reply is sent, so a caller that has its reply can rely on Notices
        // already showing it.
        std::uint32_t id = 0;
        {
            const std::lock_guard<std::mutex> lock(service.mutex_);
            service.notices_.push_back(n);
            id = static_cast<std::uint32_t>(service.notices_.size());
        }
        // The reply goes out before the signals, so the caller knows the id by the time a signal
        // names it.
        const int r = sd_bus_reply_method_return(m, "u", id);
        sd_bus* bus = sd_bus_message_get_bus(m);
        if (service.answer_ == Answer::Click)
            sd_bus_emit_signal(bus, kPath, kInterface, "ActionInvoked", "us", id, "default");
        // Closed: dismissed by the user (2), after a click too.
        sd_bus_emit_signal(bus, kPath, kInterface, "NotificationClosed", "uu", id, 2u);
        return r;
    }

    Answer answer_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Notice> notices_;
};

// Gives each test a private program folder, a set to back up, a destination and its own
// configuration, state and PATH, so that nothing of the real user's is read or changed. Tests
// create a NotificationService only if one should be there.
class Notifications : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp also keeps the test body from running.
        if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
            GTEST_SKIP() << "no session bus: ctest runs this program under dbus-run-session (Debian package "
                            "dbus-daemon)";
        // bck in a folder of its own, beside a dialog that notes its arguments.
        fs::create_directories(P("prog"));
        fs::copy_file(BCK_PATH, bck);
        std::ofstream(P("prog/backup")) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << P("opened.tmp") << "'\nmv '"
                                        << P("opened.tmp") << "' '" << P("opened") << "'\n";
        fs::permissions(P("prog/backup"), fs::perms::owner_all);
        fs::create_directories(P("bin"));
        // Stands first in PATH and fails, so a systemctl started by name does not reach the real
        // user's units.
        std::ofstream(P("bin/systemctl")) << "#!/bin/sh\nexit 1\n";
        fs::permissions(P("bin/systemctl"), fs::perms::owner_all);
        fs::create_directories(P("data"));
        testutil::WriteTreeFile(dir.str(), "data/a.txt", {1, 2, 3});
        testutil::WriteTreeFile(dir.str(), "Nightly.bfs",
                                testutil::Bytes(setText.begin(), setText.end()));
        fs::create_directories(P("dest"));
    }

    std::string P(const std::string& rel) const { return dir.file(rel); }
    // BCK_NOW sets the time that the run takes as now, which lets a test pass over days without
    // waiting.
    testutil::ProgramResult Bck(const std::string& now, const std::vector<std::string>& args) const
    {
        testutil::ScopedEnv clock("BCK_NOW", now);
        return testutil::RunProgram(bck, args, dir.str());
    }
    // What the dialog was opened on, once it was (a few seconds at most).
    std::string Opened() const
    {
        // Looks up to 100 times, 50 ms apart, so for about 5 seconds: the dialog is a process of
        // its own and may still be starting when bck has ended. Gives an empty string if nothing
        // was opened.
        for (int i = 0; i < 100 && !fs::exists(P("opened")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto bytes = fs::exists(P("opened")) ? testutil::ReadFileBytes(P("opened")) : testutil::Bytes{};
        return std::string(bytes.begin(), bytes.end());
    }

    // Comes first because the members below are built from its paths in the order of their
    // declaration.
    testutil::TempDir dir;
    const std::string bck = dir.file("prog/bck");
    const std::string setText = "[Title]\r\nTitle=Nightly\r\n[Files]\r\n0=" + dir.file("data") + "/*.*\r\n";
    testutil::ScopedEnv config{"XDG_CONFIG_HOME", dir.file("config")};
    testutil::ScopedEnv state{"XDG_STATE_HOME", dir.file("state")};
    // With the zone fixed to UTC the times in the messages are the same on every machine.
    testutil::ScopedEnv tz{"TZ", std::string("UTC0")};
    testutil::ScopedEnv path{"PATH", dir.file("bin") + ":/usr/bin:/bin"};
    testutil::ScopedEnv unit{"INVOCATION_ID", std::nullopt};  // not run by a user manager
};

}  // namespace

TEST_F(Notifications, AFailedRunIsToldAndAClickOpensTheDialogOnTheSet)
{
    NotificationService service(NotificationService::Answer::Click);
    const auto r = Bck("2024-05-01 01:30:00", {"run", "Nightly.bfs", "--dest", "unplugged", "--notify"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const auto notices = service.Notices();
    ASSERT_EQ(notices.size(), 1u) << r.err;
    const Notice& n = notices[0];
    EXPECT_EQ(n.app, "Backup");
    EXPECT_EQ(n.icon, "backup");
    EXPECT_EQ(n.summary, "Backup of Nightly failed");
    // The folder "unplugged" was never created. It was given as a relative name, yet the notice
    // must show the full path.
    EXPECT_EQ(n.body, "the destination folder " + P("unplugged") + " is not there (is its drive mounted?)");
    EXPECT_EQ(n.urgency, 2) << "critical";
    EXPECT_EQ(n.desktopEntry, "backup");
    // One action, sent as its key and its label.
    ASSERT_EQ(n.actions.size(), 2u);
    EXPECT_EQ(n.actions[0], "default");
    // The dialog must get the set's full path and nothing more; the newline comes from the
    // script's printf.
    EXPECT_EQ(Opened(), P("Nightly.bfs") + "\n");
}

// The set is due daily at 01:30 and completes on 2 May. By 09:00 on 4 May the runs of 3 and 4 May
// are missing, so the first check tells of it; the second, nine hours later, must stay silent.
TEST_F(Notifications, AnOverdueSetIsToldOnceAtLoginAndACompletedRunSaysNothing)
{
    NotificationService service(NotificationService::Answer::Close);
    const auto scheduled = Bck("2024-05-01 12:00:00", {"schedule", "Nightly.bfs", "--dest", "dest", "--at", "01:30"});
    ASSERT_EQ(scheduled.exitCode, 0) << scheduled.err;

    const auto run = Bck("2024-05-02 01:30:00", {"run", "Nightly.bfs", "--notify"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(service.Notices().size(), 0u);

    const auto login = Bck("2024-05-04 09:00:00", {"overdue", "--notify"});
    ASSERT_EQ(login.exitCode, 0) << login.err;
    auto notices = service.Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].summary, "Backup of Nightly is overdue");
    EXPECT_EQ(notices[0].body,
              "Nightly has not completed a backup since 2024-05-02 01:30 (it runs every day at 01:30)");
    EXPECT_EQ(notices[0].urgency, 1);

    // Not again within its interval; closed unclicked, nothing was opened.
    ASSERT_EQ(Bck("2024-05-04 18:00:00", {"overdue", "--notify"}).exitCode, 0);
    // The service keeps every notice it ever got, so a count still at 1 means that the second
    // check sent none.
    EXPECT_EQ(service.Notices().size(), 1u);
    EXPECT_FALSE(fs::exists(P("opened")));
}

// No service is created here, so nobody on the bus answers for notifications. The run must still
// report its own failure and exit with 1, with the missing notice as one more message on standard
// error.
TEST_F(Notifications, WithoutANotificationServiceTheRunStillEndsAsItWould)
{
    const auto r = Bck("2024-05-01 01:30:00", {"run", "Nightly.bfs", "--dest", "unplugged", "--notify"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Scheduled backup failed: the destination folder"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no desktop notifications: "), std::string::npos) << r.err;
}
