// The relay's own texts, as the tests expect them byte for byte.
#pragma once

#include <string>

namespace relaytest {

inline const std::string kUsage = "usage :: sockrelay [ options ] <lyn-device>\n";

inline const std::string kHelp =
    "sockrelay (KEB Socket Relay) version 1.1 --- \n" + kUsage +
    "Options are\n"
    "\t--help (-h)                print this help\n"
    "\t--port=<int> (-p <int>)    set listening port (default = 5000)\n"
    "\t--debug=<int> (-v <int>)   set verbose level\n"
    "\t--lyn-msg-size=<int>       set the LYN messaging size (taken from procfile otherwise.\n";

inline const std::string kNoProcFile =
    "  procfile not found - setting (a guess) KEB_MSG_SIZE to 500\n"
    "    note, setups prior to 2004 used a value of 400 - this is a sockrelay set option\n";

// The line for a port that is not a number.
inline std::string bad_port_line(const std::string &port)
{
    return "sockrelay: the port must be a number, not '" + port + "'\n";
}

// The line for a port that comes to 0 once cut to 16 bits.
inline std::string zero_port_line(const std::string &port)
{
    return "sockrelay: the port '" + port + "' is 0 once cut to 16 bits; that would listen on a random port\n";
}

// The line for a message size that cannot be used.
inline std::string bad_size_line(int size)
{
    return "  KEB_MSG_SIZE " + std::to_string(size) + " is not positive - setting KEB_MSG_SIZE to 500\n";
}

}  // namespace relaytest
