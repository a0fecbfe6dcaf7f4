// How `zavrun margins` scales with its worker processes: the same test over
// the same boards at 1, 2, 4 and 8 workers, each a whole zavrun from start
// to exit, in alternating order over the rounds. Prints the median wall
// time, the speed-up over one worker and the efficiency (speed-up per
// worker), the CPU time of zavrun and its workers, and the machine's load
// before and after; checks that every worker count reports the same
// margins. Not run by the tests.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench_support.h"

extern char **environ;

namespace {

const int kWorkers[] = {1, 2, 4, 8};

struct Settings {
    int boards = 200;
    int rounds = 3;
    std::string test = "cathode_crest_dip";
    std::string zavrun = ZAVRUN_BIN;
};

struct Timing {
    double wall = 0, cpu = 0;  // seconds
};

[[noreturn]] void die(const std::string &what)
{
    fprintf(stderr, "margins_bench: %s\n", what.c_str());
    exit(1);
}

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    double one = 0, five = 0;
    in >> one >> five;
    char text[64];
    snprintf(text, sizeof text, "%.2f (1 min), %.2f (5 min)", one, five);
    return text;
}

// Runs zavrun margins with `workers`, its JSON report into `out`.
Timing runMargins(const Settings &s, int workers, const std::string &out)
{
    std::vector<std::string> argv = {
        s.zavrun, "margins", s.test, "--seeds", std::to_string(s.boards), "-j", std::to_string(workers), "--json"};
    std::vector<char *> args;
    for (std::string &a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) die("cannot start " + s.zavrun);
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    struct rusage use = {};
    wait4(pid, &status, 0, &use);
    Timing t;
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1)
        die("zavrun margins failed with " + std::to_string(workers) + " workers");
    // The workers are zavrun's children, waited for: their time is in its.
    auto seconds = [](const timeval &tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; };
    t.cpu = seconds(use.ru_utime) + seconds(use.ru_stime);
    return t;
}

// The report without its worker count, which is all that may differ.
std::string margins(const std::string &path)
{
    std::ifstream in(path);
    nlohmann::json j = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
    if (j.is_discarded()) die(path + ": zavrun printed no JSON report");
    j.erase("workers");
    return j.dump();
}

Settings parse(int argc, char **argv)
{
    Settings s;
    if (!benchsupport::parseOptions(argc, argv, {{"--boards", &s.boards}, {"--rounds", &s.rounds}},
                                    {{"--test", &s.test}, {"--zavrun", &s.zavrun}}))
        die("usage: margins_bench [--boards=N] [--rounds=N] [--test=NAME] [--zavrun=PATH]");
    return s;
}

}  // namespace

int main(int argc, char **argv)
{
    Settings s = parse(argc, argv);
    char dir[] = "/tmp/margins-bench-XXXXXX";
    if (!mkdtemp(dir)) die("mkdtemp failed");
    printf("zavrun margins %s over %d virtual boards, median of %d rounds; %ld processors online\n", s.test.c_str(),
           s.boards, s.rounds, sysconf(_SC_NPROCESSORS_ONLN));
    printf("load before: %s\n", loadAverage().c_str());
    const size_t n = std::size(kWorkers);
    std::vector<std::vector<double>> wall(n), cpu(n);
    std::string reference;
    for (int r = 0; r < s.rounds; r++) {
        for (size_t k = 0; k < n; k++) {
            size_t i = r % 2 == 0 ? k : n - 1 - k;
            std::string out = std::string(dir) + "/margins-" + std::to_string(kWorkers[i]) + ".json";
            Timing t = runMargins(s, kWorkers[i], out);
            wall[i].push_back(t.wall);
            cpu[i].push_back(t.cpu);
            std::string report = margins(out);
            if (reference.empty()) reference = report;
            if (report != reference)
                die("the margins with " + std::to_string(kWorkers[i]) + " workers differ from the first run's");
            std::remove(out.c_str());
        }
    }
    rmdir(dir);
    printf("%8s %10s %9s %11s %10s\n", "workers", "wall s", "speed-up", "efficiency", "cpu s");
    double one = benchsupport::median(wall[0]);
    for (size_t i = 0; i < n; i++) {
        double w = benchsupport::median(wall[i]), speedup = one / w;
        printf("%8d %10.3f %8.2fx %10.1f%% %10.3f\n", kWorkers[i], w, speedup, 100 * speedup / kWorkers[i],
               benchsupport::median(cpu[i]));
    }
    printf("load after: %s\n", loadAverage().c_str());
    printf("every worker count reported the same margins\n");
    return 0;
}
