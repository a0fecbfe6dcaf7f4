// Running the zavrun program as an operator does, for the runner's
// program-level tests: its exit status and both streams, scratch files
// unique to the running test.
#ifndef TESTS_RUNNER_CLI_SUPPORT_H
#define TESTS_RUNNER_CLI_SUPPORT_H

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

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

// A replay command as recorded, run with this build's zavrun.
inline Result replay(const std::string &command, const std::string &extra)
{
    EXPECT_EQ(command.rfind("zavrun ", 0), 0u) << command;
    return zavrun(command.substr(7) + " " + extra);
}

}  // namespace clisupport

#endif
