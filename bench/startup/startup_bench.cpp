// How long zavrun takes to start and finish the quickest commands beside a
// C++ hello world: `zavrun list`, `zavrun describe wave_floor` and
// `zavrun run ZavSample` (a test that drives no board), each started
// --runs times (default 200) with its output thrown away. The commands take
// turns, so a change in the machine's load falls on all of them alike.
// Prints each one's median wall time and its ratio to the hello world's.
//   startup_bench [--runs=N]
#include "bench_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

extern char **environ;

namespace {

constexpr int kDefaultRuns = 200;

struct Command {
    std::string shown;
    std::vector<std::string> argv;
    std::vector<double> ms;
};

// Starts the command with its output to /dev/null and waits for it: the
// wall time in milliseconds, or a negative number when it failed.
double timedRun(const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    auto start = std::chrono::steady_clock::now();
    pid_t pid;
    int status = 0;
    bool ok = posix_spawn(&pid, args[0], &files, nullptr, args.data(), environ) == 0 &&
              waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&files);
    return ok ? ms : -1;
}

}  // namespace

int main(int argc, char **argv)
{
    int runs = kDefaultRuns;
    if (!benchsupport::parseOptions(argc, argv, {{"--runs", &runs}}, {})) {
        std::fprintf(stderr, "usage: startup_bench [--runs=N]\n");
        return 2;
    }
    std::vector<Command> commands = {
        {"hello world", {HELLO_BIN}, {}},
        {"zavrun list", {ZAVRUN_BIN, "list"}, {}},
        {"zavrun describe wave_floor", {ZAVRUN_BIN, "describe", "wave_floor"}, {}},
        {"zavrun run ZavSample", {ZAVRUN_BIN, "run", "ZavSample"}, {}},
    };
    for (int i = 0; i < runs; i++)
        for (Command &c : commands) {
            double ms = timedRun(c.argv);
            if (ms < 0) {
                std::fprintf(stderr, "startup_bench: %s failed\n", c.shown.c_str());
                return 1;
            }
            c.ms.push_back(ms);
        }
    double hello = benchsupport::median(commands[0].ms);
    std::printf("%-28s %10s %8s   (median of %d runs)\n", "command", "ms", "ratio", runs);
    for (const Command &c : commands) {
        double ms = benchsupport::median(c.ms);
        std::printf("%-28s %10.2f %8.2f\n", c.shown.c_str(), ms, ms / hello);
    }
    return 0;
}
