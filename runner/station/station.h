// The live station page: `zavrun serve` runs a plan's suite on the virtual
// board or over the link from a browser, streams each instance's progress
// and keeps every run in the store.
#ifndef ZAVRUN_STATION_H
#define ZAVRUN_STATION_H

#include "store_commands.h"

#include <set>
#include <string>

namespace zavrun {

// The options `zavrun serve` takes.
std::set<std::string> serveOptions();

// Serves the station page until the process is stopped: on --address
// (127.0.0.1 unless given; any other needs --token or --token-file) and
// --port (8080 unless given), storing runs in --db (or ZAVRUN_DB), which
// it needs, offering the plans of --plans (else the installed or the
// checkout's plans). BadInput for options that cannot serve.
int serveStation(const Options &options);

}  // namespace zavrun

#endif
