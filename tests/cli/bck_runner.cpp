/*
 * Starts the built program as a child process whose output goes to two files in a temporary
 * folder, waits for it to end, then reads the files back into the result. With files instead of
 * pipes the child cannot block on a full pipe while the parent sits in waitpid.
 */
#include "bck_runner.h"

#include "test_util.h"

#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace testutil {

namespace {

std::string Slurp(const std::string& path)
{
    const Bytes b = ReadFileBytes(path);
    return std::string(b.begin(), b.end());
}

}  // namespace

BckResult RunBck(const std::vector<std::string>& args)
{
    TempDir capture;
    const std::string outPath = capture.file("out");
    const std::string errPath = capture.file("err");
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(127);
        // execv takes pointers to writable strings ended by a null pointer, so the arguments are
        // copied; program and copies must live until the call, since argv only points into them.
        std::vector<char*> argv;
        std::string program = BCK_PATH;
        argv.push_back(program.data());
        std::vector<std::string> copies = args;
        for (std::string& a : copies)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(BCK_PATH, argv.data());
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    BckResult result;
    // A child ended by a signal has no exit status and gives -1; 127 also comes from the child
    // when a redirection or execv fails.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    result.out = Slurp(outPath);
    result.err = Slurp(errPath);
    return result;
}

}  // namespace testutil
