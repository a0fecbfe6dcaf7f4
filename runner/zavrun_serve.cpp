// zavrun-serve: the live station page, the program behind `zavrun serve`
// (zavrun starts it from its own directory with the options that follow
// "serve"), so that no other command of zavrun loads the HTTP server and the
// TLS libraries it links. Exit status: 2 options that cannot serve (nothing
// served), 3 an internal error.
#include "args.h"
#include "files.h"
#include "station.h"

#include <cstdio>

int main(int argc, char **argv)
{
    using namespace zavrun;
    constexpr int kExitBadInput = 2;
    constexpr int kExitInternal = 3;
    cleanUpOnInterrupt();
    try {
        Args args = parseArgs(argc, argv, 1, {}, serveOptions(), "serve");
        needPositionals(args, 0, 0,
                        "zavrun serve --db URL [--address A] [--port P] [--token T | --token-file FILE] [--plans DIR]");
        return serveStation(args.options);
    } catch (const BadInput &e) {
        std::fprintf(stderr, "zavrun: %s\n", e.what());
        return kExitBadInput;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "zavrun: internal error: %s\n", e.what());
        return kExitInternal;
    }
}
