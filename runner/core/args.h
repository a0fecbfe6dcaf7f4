// A command line of zavrun's split into positionals, flags and options,
// checked against those the command takes.
#ifndef ZAVRUN_ARGS_H
#define ZAVRUN_ARGS_H

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zavrun {

// Options take "--name value" or "--name=value"; only --fault may repeat
// (its names add up), any other option or flag given twice is refused like
// a parameter given twice.
struct Args {
    std::vector<std::string> positional;
    std::set<std::string> flags;
    std::map<std::string, std::vector<std::string>> options;

    bool has(const std::string &flag) const { return flags.count(flag) != 0; }

    const std::string *last(const std::string &name) const
    {
        auto it = options.find(name);
        return it == options.end() ? nullptr : &it->second.back();
    }
};

// argv[first..argc): `flags` take no value; `valued` take one. Anything
// else is refused (BadInput) naming the command, argv[first - 1] unless
// `command` is given.
Args parseArgs(int argc, char **argv, int first, const std::set<std::string> &flags,
               const std::set<std::string> &valued, const char *command = nullptr);

// BadInput showing `usage` unless there are min to max positionals.
void needPositionals(const Args &args, size_t min, size_t max, const char *usage);

}  // namespace zavrun

#endif
