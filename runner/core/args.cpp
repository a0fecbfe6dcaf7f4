// Command lines split and checked; see args.h.
#include "args.h"

#include "params.h"

#include <cctype>

namespace zavrun {

// Walks argv once, rewriting short forms to long ones before sorting each word into positionals,
// flags or options, and throws BadInput at the first word it cannot accept; needPositionals checks
// the count afterwards.
Args parseArgs(int argc, char **argv, int first, const std::set<std::string> &flags,
               const std::set<std::string> &valued, const char *command)
{
    Args args;
    for (int i = first; i < argc; i++) {
        std::string a = argv[i];
        // -j4 becomes --jobs=4 and a bare -j takes the next word, but -jx stays as it is and ends
        // up a positional.
        if (a == "-j" || (a.rfind("-j", 0) == 0 && a.size() > 2 && std::isdigit(static_cast<unsigned char>(a[2]))))
            a = a.size() > 2 ? "--jobs=" + a.substr(2) : "--jobs";
        if (a == "-v") a = "--verbose";
        if (a.rfind("--", 0) != 0) {
            args.positional.push_back(a);
            continue;
        }
        size_t eq = a.find('=');
        std::string name = a.substr(0, eq);
        // A flag written with a value, as name=1, falls through and is refused as unknown unless
        // valued lists it too.
        if (flags.count(name) && eq == std::string::npos) {
            if (!args.flags.insert(name).second) throw BadInput(name + " is given twice");
            continue;
        }
        if (!valued.count(name))
            throw BadInput("unknown option " + printable(argv[i]) + " for " + (command ? command : argv[first - 1]));
        if (args.options.count(name) && name != "--fault") throw BadInput(name + " is given twice");
        if (eq != std::string::npos) {
            args.options[name].push_back(a.substr(eq + 1));
        } else {
            if (i + 1 >= argc) throw BadInput(name + " needs a value");
            // The next word is consumed even if it starts with --, and ++i keeps the loop from
            // reading it again.
            args.options[name].push_back(argv[++i]);
        }
    }
    return args;
}

void needPositionals(const Args &args, size_t min, size_t max, const char *usage)
{
    if (args.positional.size() < min || args.positional.size() > max) throw BadInput(std::string("usage: ") + usage);
}

}  // namespace zavrun
