/*
 * Builds the text of systemd units and crontab lines from a schedule; it only returns strings and
 * writes no file. ScheduleUnits joins the pieces: names from the schedule ID, the command from
 * ExecCommand, and either a timer with OnCalendarValue or a binding to the unit from
 * MountUnitName. UnitToEnable must agree with it on which unit has the [Install] section. The
 * functions expect a schedule that has passed CheckSchedule, since weekdays index tables directly.
 */
#include "user_units.h"

#include <cctype>
#include <cstdio>

namespace backup {

namespace {

constexpr char kRunUnitPrefix[] = "bck-run-";
const char* const kCalendarDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

std::string Hex(unsigned char c)
{
    // Four characters and the terminating null: a space gives \x20.
    char text[5];
    std::snprintf(text, sizeof text, "\\x%02x", c);
    return text;
}

std::string TimeOfDay(const TSchedule& s)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:00", s.hour, s.minute);
    return text;
}

std::string Description(const TSchedule& s)
{
    // The ID is letters, digits, "_" and "-": nothing a unit file would read
    // as a specifier or a line continuation.
    return "Scheduled backup of the set " + ScheduleId(s.setPath);
}

}  // namespace

std::string UserUnitFolder()
{
    return ConfigHome() + "/systemd/user";
}

std::string RunServiceName(const std::string& scheduleId)
{
    return kRunUnitPrefix + scheduleId + ".service";
}

std::string RunTimerName(const std::string& scheduleId)
{
    return kRunUnitPrefix + scheduleId + ".timer";
}

std::string ExecWord(const std::string& text, bool program)
{
    std::string word = "\"";
    // Each byte takes one branch and goes straight to the output, so escapes are not escaped
    // again: a"b% becomes "a\"b%%" with its quotes.
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '%')
            word += "%%";
        else if (c == '$' && !program)
            word += "$$";
        else if (c == '\\' || c == '"')
            word += std::string("\\") + ch;
        else if (c < 0x20 || c >= 0x7F)
            word += Hex(c);
        else
            word += ch;
    }
    return word + "\"";
}

std::string ExecCommand(const std::vector<std::string>& argv)
{
    std::string line;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i != 0)
            line += ' ';
        // Only the first word is the program, where "$" stays single.
        line += ExecWord(argv[i], i == 0);
    }
    return line;
}

std::string MountUnitName(const std::string& mountPoint)
{
    // Normalized as systemd does: no empty or "." parts, no trailing "/".
    std::vector<std::string> parts;
    std::size_t at = 0;
    // The bound includes size() so that the loop also ends cleanly on an empty last part:
    // "/media//sam/" gives "media" and "sam", the empty parts being dropped.
    while (at <= mountPoint.size()) {
        std::size_t end = mountPoint.find('/', at);
        if (end == std::string::npos)
            end = mountPoint.size();
        const std::string part = mountPoint.substr(at, end - at);
        if (part == "..")
            throw EScheduleError("a mount point with \"..\" in it: " + mountPoint);
        if (!part.empty() && part != ".")
            parts.push_back(part);
        at = end + 1;
    }
    // The root folder has no parts, and systemd names its unit "-.mount".
    if (parts.empty())
        return "-.mount";
    std::string name;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i != 0)
            name += '-';
        for (std::size_t j = 0; j < parts[i].size(); ++j) {
            const auto c = static_cast<unsigned char>(parts[i][j]);
            // "-" is not plain because it stands for "/" in unit names, and a "." is escaped only
            // as the very first character. "/.snap/my-disk" gives "\x2esnap-my\x2ddisk.mount".
            const bool plain = (c < 0x80 && std::isalnum(c)) || c == ':' || c == '_' || (c == '.' && (i != 0 || j != 0));
            name += plain ? std::string(1, static_cast<char>(c)) : Hex(c);
        }
    }
    return name + ".mount";
}

std::string OnCalendarValue(const TSchedule& s)
{
    const std::string day = s.trigger == TScheduleTrigger::Weekly ? std::string(kCalendarDays[s.weekday]) + " " : "";
    return day + "*-*-* " + TimeOfDay(s);
}

std::vector<TUnitFile> ScheduleUnits(const TSchedule& s, const std::string& bckPath)
{
    const std::string id = ScheduleId(s.setPath);
    const bool drive = s.trigger == TScheduleTrigger::DriveMounted;
    // Worked out before any text is built; a drive path with ".." throws here and no units are
    // returned.
    const std::string mount = drive ? MountUnitName(s.drive) : std::string();

    std::string service = "[Unit]\nDescription=" + Description(s) + "\n";
    if (drive)
        service += "# Started when the drive is mounted; unmounting it stops the run.\n"
                   "After=" + mount + "\nBindsTo=" + mount + "\n";
    service += "\n[Service]\nType=oneshot\nExecStart=" + ExecCommand({bckPath, "run", s.setPath, "--notify"}) +
               "\n# A backup gives way to what the user is doing.\nNice=10\nIOSchedulingClass=best-effort\n"
               "IOSchedulingPriority=7\n";
    // Only a drive's service is enabled by itself. A timed one gets no [Install] section, because
    // its timer starts it.
    if (drive)
        service += "\n[Install]\nWantedBy=" + mount + "\n";

    std::vector<TUnitFile> units{{RunServiceName(id), service}};
    // The timer names no unit to start, so systemd starts the service with the same name before
    // the suffix. RunServiceName and RunTimerName must therefore keep the same prefix and ID.
    if (!drive)
        units.push_back({RunTimerName(id), "[Unit]\nDescription=When to run the scheduled backup of the set " + id +
                                               "\n\n[Timer]\nOnCalendar=" + OnCalendarValue(s) +
                                               "\n# A run missed while the machine was off happens at the next start.\n"
                                               "Persistent=true\n\n[Install]\nWantedBy=timers.target\n"});
    return units;
}

std::string UnitToEnable(const TSchedule& s)
{
    const std::string id = ScheduleId(s.setPath);
    // Picks the unit to which ScheduleUnits gave an [Install] section; change the two together.
    return s.trigger == TScheduleTrigger::DriveMounted ? RunServiceName(id) : RunTimerName(id);
}

TUnitFile OverdueUnit(const std::string& bckPath)
{
    return {kOverdueServiceName,
            "[Unit]\nDescription=Tell when a scheduled backup has not completed for twice its interval\n"
            "\n[Service]\nType=exec\nExecStart=" +
                ExecCommand({bckPath, "overdue", "--notify"}) + "\n\n[Install]\nWantedBy=default.target\n"};
}

std::string ShellWord(const std::string& text)
{
    std::string word = "'";
    // Inside single quotes the shell takes everything literally except the quote itself, so that
    // one closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    for (const char c : text)
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

std::string CronLine(const TSchedule& s, const std::string& bckPath)
{
    if (s.trigger == TScheduleTrigger::DriveMounted)
        return {};
    const std::string command = ShellWord(bckPath) + " run " + ShellWord(s.setPath) + " --notify -q";
    // Cron turns an unescaped "%" into a line break; "\%" reaches the shell
    // as "%". A "\" just before it would take the escape for itself, so the
    // quoted word is closed and opened again between them ('').
    std::string escaped;
    // For example 'a\%b' becomes 'a\''\%b'. Cron passes on 'a\''%b', which the shell joins to
    // a\%b, the original text.
    for (const char c : command) {
        if (c == '%')
            escaped += !escaped.empty() && escaped.back() == '\\' ? "''\\%" : "\\%";
        else
            escaped += c;
    }
    // Cron counts Sunday as 0 too, so the weekday needs no conversion.
    const std::string day = s.trigger == TScheduleTrigger::Weekly ? std::to_string(s.weekday) : "*";
    return std::to_string(s.minute) + " " + std::to_string(s.hour) + " * * " + day + " " + escaped;
}

}  // namespace backup
