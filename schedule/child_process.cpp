/*
 * Starts other programs in two ways. One runs a child to its end and collects its exit code and
 * its output through a pipe; the other launches a program that outlives the caller and reports
 * only whether the launch got under way. Both pass arguments as a vector straight to the program,
 * with no shell in between, so spaces and quotes need no escaping.
 */
#include "child_process.h"

#include "platform/unique_fd.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace backup {

namespace {

// The array borrows the strings' own buffers, so program and args must stay alive and unchanged
// until the spawn or exec call is done. The closing null pointer is how those calls find the end.
std::vector<char*> Argv(const std::string& program, const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// posix_spawn's file actions, released on every way out.
class TSpawnActions {
public:
    TSpawnActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
    ~TSpawnActions()
    {
        // Only a successfully initialized object may be destroyed.
        if (ok_)
            posix_spawn_file_actions_destroy(&actions_);
    }
    // A copy would destroy the same file actions twice.
    TSpawnActions(const TSpawnActions&) = delete;
    TSpawnActions& operator=(const TSpawnActions&) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

}  // namespace

std::string FindProgram(const std::string& program)
{
    // A name with a slash is taken as a path and PATH is not searched, as a shell does it.
    if (program.find('/') != std::string::npos)
        return ::access(program.c_str(), X_OK) == 0 ? program : std::string();
    const char* path = std::getenv("PATH");
    const std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t at = 0;
    // The <= lets a trailing colon count: for "/bin:" the second round starts at 5, the string's
    // size, and finds an empty entry.
    while (at <= dirs.size()) {
        std::size_t end = dirs.find(':', at);
        if (end == std::string::npos)
            end = dirs.size();
        // An empty PATH entry stands for the current folder.
        const std::string dir = end == at ? std::string(".") : dirs.substr(at, end - at);
        const std::string candidate = dir + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        at = end + 1;
    }
    return {};
}

TChildResult RunChild(const std::string& program, const std::vector<std::string>& args)
{
    TChildResult result;
    int fds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the new program; the copies made on 1
    // and 2 below do not carry the flag and stay open there.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return result;
    TFd readEnd(fds[0]);
    TFd writeEnd(fds[1]);
    TSpawnActions actions;
    // Input comes from /dev/null, so a child that reads gets end of file instead of waiting.
    // Output and errors share one pipe and arrive in the order written.
    if (!actions.ok() || posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0) != 0 ||
        posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), 1) != 0 ||
        posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), 2) != 0)
        return result;
    std::vector<char*> argv = Argv(program, args);
    pid_t pid = -1;
    if (posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ) != 0)
        return result;
    // The read loop ends only when no write end is open; keeping this one would leave it waiting
    // after the child has exited.
    writeEnd.Close();
    char buffer[4096];
    // The output is drained before waitpid, because a child that fills the pipe blocks until
    // someone reads, and waiting for it first would deadlock.
    for (;;) {
        const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
        if (n > 0)
            result.output.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit status, so exitCode keeps its initial value while the
    // output is still returned.
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

bool StartDetached(const std::string& program, const std::vector<std::string>& args)
{
    // The path search and the argument array are done before the fork because both allocate
    // memory, which is not safe in the child of a threaded process.
    const std::string path = FindProgram(program);
    if (path.empty())
        return false;
    std::vector<char*> argv = Argv(path, args);
    // Two forks: the program is nobody's child here and never waits as a
    // zombie; only calls that are safe after a fork run in between.
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    // The middle process starts a new session, forks again and exits at once, passing on only
    // whether that second fork worked.
    if (child == 0) {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0) {
                ::dup2(null, 0);
                ::dup2(null, 1);
            }
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    // Collects the middle process, so this wait is short. True means the second process was
    // created; an exec that fails there exits with 127 and is not seen here.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace backup
