// What the relay's and the chain's benchmarks share: order statistics of
// timings, a free port, and "--name=value" options.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace benchsupport {

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The 99th percentile: the smallest value at or above 99 % of them.
inline double p99(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, (v.size() * 99 + 99) / 100 - 1)];
}

// A TCP port that was free a moment ago; -1 when none could be had.
inline int freePort()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    socklen_t len = sizeof a;
    bool ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
              getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0;
    close(fd);
    return ok ? ntohs(a.sin_port) : -1;
}

// Takes "--name=value" arguments: a positive whole number for the names
// in `numbers`, a non-empty path for those in `paths`. False at anything
// else.
inline bool parseOptions(int argc, char **argv, const std::map<std::string, int *> &numbers,
                         const std::map<std::string, std::string *> &paths)
{
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        size_t eq = a.find('=');
        if (eq == std::string::npos) return false;
        std::string key = a.substr(0, eq), val = a.substr(eq + 1);
        if (numbers.count(key) && atoi(val.c_str()) > 0)
            *numbers.at(key) = atoi(val.c_str());
        else if (paths.count(key) && !val.empty())
            *paths.at(key) = val;
        else
            return false;
    }
    return true;
}

}  // namespace benchsupport
