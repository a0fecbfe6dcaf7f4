// Running the zavrun program as an operator does, for the runner's
// program-level tests: its exit status and both streams, scratch files
// unique to the running test.
#ifndef TESTS_RUNNER_CLI_SUPPORT_H
#define TESTS_RUNNER_CLI_SUPPORT_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace clisupport {

struct Result {
    int status;
    std::string out;
    std::string err;
};

inline std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A file name in the temporary directory unique to the running test.
inline std::string scratch(const std::string &suffix)
{
    const auto *info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char &c : name)
        if (c == '/') c = '_';
    return testing::TempDir() + "zavrun_" + name + suffix;
}

// Runs a shell command and captures both streams and the exit status.
inline Result shell(const std::string &command)
{
    std::string out = scratch(".out"), err = scratch(".err");
    int raw = std::system((command + " >" + out + " 2>" + err).c_str());
    Result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
}

// Runs zavrun with `args` (shell words).
inline Result zavrun(const std::string &args)
{
    return shell(std::string(ZAVRUN_PATH) + " " + args);
}

// Starts zavrun with `args` in the background, its standard output dropped
// and its standard error to `errPath` (dropped too when empty).
inline pid_t spawnZavrun(const std::vector<std::string> &args, const std::string &errPath = "")
{
    std::vector<char *> argv = {const_cast<char *>(ZAVRUN_PATH)};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.empty() ? "/dev/null" : errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, ZAVRUN_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// A replay command as recorded, run with this build's zavrun.
inline Result replay(const std::string &command, const std::string &extra)
{
    EXPECT_EQ(command.rfind("zavrun ", 0), 0u) << command;
    return zavrun(command.substr(7) + " " + extra);
}

// A refusal: status 2, nothing on standard output and one line on
// standard error that mentions `mentions`.
inline void expectRefused(const Result &r, const std::string &mentions)
{
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(mentions), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

}  // namespace clisupport

#endif
