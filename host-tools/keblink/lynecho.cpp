// lynecho: checks the readout chain with echo mode. It connects to sockrelay
// (which serves a LYN device with a module in echo mode behind it), falls
// into step with the stream, and then either sends each text given and
// prints what comes back, or sends random messages and checks each echo
// byte for byte, reporting messages per second.
#include <getopt.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "stream_client.h"

namespace {

using keblink::Clock;

// Encoded bytes sent ahead of the echoes: well inside what the relay and
// the device hold, so that sending never waits on an echo not yet read.
constexpr size_t kInFlightBytes = 32 * 1024;

// What the command line asks for, with defaults that match the ones showUsage prints. A count of 0
// means text mode, which is the only mode that uses type; maxSize and seed shape random messages
// only.
struct Options {
    std::string host = "localhost";
    int port = 5000;
    int32_t type = 1;
    long count = 0;
    long maxSize = static_cast<long>(keblink::kMaxBody);
    long seed = 1;
    long timeoutS = 10;
    std::vector<std::string> texts;
};

void showUsage(FILE *f)
{
    fputs(
        "usage: lynecho [ options ] <text>...\n"
        "       lynecho [ options ] --count=<int>\n"
        "  Talks to a module in echo mode through sockrelay: sends each <text> as a\n"
        "  message and prints its echo, or sends <int> random messages and checks\n"
        "  that each comes back unchanged.\n"
        "  --host=<name>      the relay's host (default localhost)\n"
        "  --port=<int>       the relay's port (default 5000)\n"
        "  --type=<int>       the type of the text messages (default 1)\n"
        "  --count=<int>      random messages to send\n"
        "  --max-size=<int>   their largest body, bytes (default 4096)\n"
        "  --seed=<int>       their seed (default 1)\n"
        "  --timeout=<int>    seconds to wait for an echo (default 10)\n"
        "  --help             print this help\n",
        f);
}

// Exits with status 2, so a script can tell a bad command line from a failed run, which ends with
// 1 through fail().
[[noreturn]] void usageError(const std::string &why)
{
    fprintf(stderr, "lynecho: %s\n", why.c_str());
    showUsage(stderr);
    exit(2);
}

// Takes a whole number from lo to hi, or stops with a usage error naming
// the option.
long number(const char *name, const char *text, long lo, long hi)
{
    char *end = nullptr;
    // strtol reports an overflow only through errno and never clears it, so an older error would
    // otherwise reject a good number.
    errno = 0;
    long v = strtol(text, &end, 10);
    // end == text catches text without digits, and *end catches a tail: "10x" stops at the x and
    // is refused rather than read as 10.
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi)
        usageError(std::string("--") + name + " needs a number from " + std::to_string(lo) + " to " +
                   std::to_string(hi) + ", not '" + text + "'");
    return v;
}

Options parseOptions(int argc, char **argv)
{
    static const struct option longopts[] = {
        {"host", required_argument, nullptr, 'H'},
        {"port", required_argument, nullptr, 'p'},
        {"type", required_argument, nullptr, 't'},
        {"count", required_argument, nullptr, 'c'},
        {"max-size", required_argument, nullptr, 'm'},
        {"seed", required_argument, nullptr, 's'},
        {"timeout", required_argument, nullptr, 'T'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    Options o;
    // Silences getopt's own message, so that the default case below reports a bad option once,
    // followed by the usage.
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, "h", longopts, nullptr)) != -1) {
        switch (c) {
            case 'H': o.host = optarg; break;
            // The range given to number() is what keeps the narrowing cast lossless, here and for
            // the type.
            case 'p': o.port = static_cast<int>(number("port", optarg, 1, 65535)); break;
            case 't': o.type = static_cast<int32_t>(number("type", optarg, INT32_MIN, INT32_MAX)); break;
            case 'c': o.count = number("count", optarg, 1, LONG_MAX); break;
            case 'm': o.maxSize = number("max-size", optarg, 0, static_cast<long>(keblink::kMaxBody)); break;
            case 's': o.seed = number("seed", optarg, 0, UINT32_MAX); break;
            case 'T': o.timeoutS = number("timeout", optarg, 1, 3600); break;
            case 'h': showUsage(stdout); exit(0);
            default: usageError(std::string("bad option ") + argv[optind - 1]);
        }
    }
    // getopt_long has moved the arguments that are no options to the end by now, so texts may
    // stand before, between or after options. A text that begins with a dash needs "--" before it.
    for (int i = optind; i < argc; i++) o.texts.push_back(argv[i]);
    if (o.count > 0 && !o.texts.empty()) usageError("give texts or --count, not both");
    if (o.count == 0 && o.texts.empty()) usageError("give a text to send, or --count");
    // encodeFrame requires a body of at most kMaxBody bytes, so longer texts are refused here,
    // before a connection is opened.
    for (const std::string &t : o.texts)
        if (t.size() > keblink::kMaxBody)
            usageError("a text of " + std::to_string(t.size()) + " bytes is longer than a message (" +
                       std::to_string(keblink::kMaxBody) + ")");
    return o;
}

[[noreturn]] void fail(const std::string &why)
{
    fprintf(stderr, "lynecho: %s\n", why.c_str());
    exit(1);
}

}  // namespace

int main(int argc, char **argv)
{
    Options o = parseOptions(argc, argv);
    // A duration, not a deadline: each step below adds it to the current time, so the timeout
    // bounds single steps and a long run may last far longer.
    auto wait = std::chrono::seconds(o.timeoutS);
    keblink::StreamClient client;
    std::string why;
    if (!client.connect(o.host, o.port, &why)) fail(why);
    // Echoes carry no number that ties them to what was sent; they are matched by order alone. The
    // stream must therefore be in step before the first message goes out.
    if (!keblink::syncEcho(client, Clock::now() + wait, &why)) fail(why);

    if (o.count == 0) {
        for (const std::string &text : o.texts) {
            keblink::Frame got;
            // One text at a time: the next is sent only after this one's echo has come. Sending
            // and receiving each get a fresh deadline, so with the default of 10 s one text can
            // take up to 20 s.
            if (!client.send({keblink::kKindMessage, o.type, text}, Clock::now() + wait, &why) ||
                !client.receive(&got, Clock::now() + wait, &why))
                fail(why);
            // A notice comes from the device itself and takes the place of the echo, so its body
            // is reported as the reason for stopping.
            if (got.kind == keblink::kKindNotice) fail("the device says: " + got.body);
            printf("%.*s\n", static_cast<int>(got.body.size()), got.body.data());
        }
        return 0;
    }

    // All messages are built before the clock starts, so generating them does not count in the
    // rate; the price is memory that grows with count times size.
    std::vector<keblink::Frame> messages = keblink::randomMessages(
        static_cast<size_t>(o.count), static_cast<size_t>(o.maxSize), static_cast<uint32_t>(o.seed));
    size_t bytes = 0;
    // Counts bodies only, without frame heads or COBS bytes, so the total printed is less than
    // what crosses the connection.
    for (const keblink::Frame &m : messages) bytes += m.body.size();
    Clock::time_point start = Clock::now();
    if (!keblink::echoAll(client, messages, kInFlightBytes, wait, &why)) fail(why);
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    // Reached only when every echo matched. The rate covers sending and receiving together: 1000
    // messages in 0.5 s print as 2000 messages/s.
    printf("%ld messages, %zu body bytes, came back unchanged in %.3f s: %.0f messages/s\n", o.count, bytes, s,
           static_cast<double>(o.count) / s);
    return 0;
}
