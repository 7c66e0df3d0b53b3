/*
 * Forks and executes a program, gathers its two output streams through pipes until both are
 * closed, and only then collects the exit status. execv does not search PATH, so the program must
 * be given as a path.
 */
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace testutil {

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd)
{
    int outPipe[2];
    int errPipe[2];
    // The pipes' own descriptors close at execv; the copies dup2 makes on 1 and 2 do not inherit
    // the flag and stay open.
    if (pipe2(outPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        throw std::runtime_error("pipe failed");
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(127);
        execv(program.c_str(), argv.data());
        // _exit runs no static destructors, which in this forked copy could remove folders the
        // parent still uses.
        _exit(127);
    }
    // While the parent holds a write end, read never reports the end of output and the loop below
    // would not finish.
    close(outPipe[1]);
    close(errPipe[1]);
    ProgramResult r;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    // Both pipes are served together, since a child blocked on a full error pipe would never
    // finish its standard output.
    while (open > 0 && poll(fds, 2, -1) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                // poll ignores a negative descriptor, so the other pipe can go on alone.
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        r.exitCode = WEXITSTATUS(status);
    return r;
}

}  // namespace testutil
