// sockrelay: makes a LYN readout-card device file reachable over TCP. It
// serves one client at a time and moves raw bytes both ways between the
// client's socket and the device, never more than one device message at a
// time. All messages go to the standard error stream; every exit is status 1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <getopt.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hexdump.h"

// The readout driver's proc file with the device's message size. A build
// may name another file here (the test build reads one from its working
// directory); the program's interface stays the same.
#ifndef KEB_BUFSIZ_PROCFILE
#define KEB_BUFSIZ_PROCFILE "/proc/driver/kebhub/bufsiz"
#endif

enum { FALLBACK_MSG_SIZE = 500, BUF_SIZE = 64000, OPT_LYN_MSG_SIZE = 1000, OPT_IDLE = 1001 };

// A device read or write that fails for a while, or moves nothing, and a
// failing accept are tried again after a pause that doubles from the first
// to the longest, instead of at once: a device that keeps failing would
// otherwise keep the relay busy and flood the debug output.
constexpr int kRetryFirstMs = 10;
constexpr int kRetryLongestMs = 1000;
// A client that has hung up while down is full cannot be read, so the
// relay cannot see its end in the byte stream. It is let go once the device
// has taken nothing for this long; while the device takes bytes, down drains
// and the client's last bytes and its end are read as usual.
constexpr int kHungUpStallMs = 1000;
// A connection to which the device has sent nothing for this long is ended
// (--idle), so that a client that sends nothing, or sends a frame byte by
// byte, cannot keep the relay from the next. A module running a request
// says so every 250 ms.
constexpr int kDefaultIdleSeconds = 30;

using Clock = std::chrono::steady_clock;

static const char version[4] = "1.1";
static uint16_t port = 5000;
static int32_t debug_level = 1;
static int32_t MAX_KEB_MSG_SIZE = 0;
static int idle_seconds = kDefaultIdleSeconds;
// The invocation name, which starts every error line.
static const char *progname = "sockrelay";

// Bytes read from the device and not yet written to the socket (up), and
// bytes read from the socket and not yet written to the device (down), each
// from the start of its buffer. They outlive a connection: what is still
// waiting when a client goes is delivered during the next connection.
static unsigned char up[BUF_SIZE];
static int32_t uptr = 0;
static unsigned char down[BUF_SIZE];
static int32_t dptr = 0;

static const struct option opts[] = {
    {"help", no_argument, nullptr, 'h'},
    {"port", required_argument, nullptr, 'p'},
    {"debug", optional_argument, nullptr, 'v'},
    {"lyn-msg-size", required_argument, nullptr, OPT_LYN_MSG_SIZE},
    {"idle", required_argument, nullptr, OPT_IDLE},
    {nullptr, 0, nullptr, 0},
};
static const char optstring[] = "hp:v::";

// Prints the usage line.
static void show_usage(void)
{
    fputs("usage :: sockrelay [ options ] <lyn-device>\n", stderr);
}

// Prints the banner, the usage line and the option list: the relay's
// long-standing texts, which leave out --idle (README.md describes it).
static void show_help(void)
{
    fprintf(stderr, "sockrelay (KEB Socket Relay) version %s --- \n", version);
    show_usage();
    fputs(
        "Options are\n"
        "\t--help (-h)                print this help\n"
        "\t--port=<int> (-p <int>)    set listening port (default = 5000)\n"
        "\t--debug=<int> (-v <int>)   set verbose level\n"
        "\t--lyn-msg-size=<int>       set the LYN messaging size (taken from "
        "procfile otherwise.\n",
        stderr);
}

// Takes a port: a decimal number, cut to 16 bits (70000 is 4464). False when
// the text is not a number, which would otherwise listen on a random port.
static bool parse_port(const char *text, uint16_t *out)
{
    char *end = nullptr;
    errno = 0;
    long long v = strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE) return false;
    *out = static_cast<uint16_t>(v);
    return true;
}

// Takes the options into the settings. Help, an unknown option, a missing
// argument or a port that is not a number or comes to 0 print their texts
// and exit with status 1. The other numbers are taken with atoi, unchecked. getopt's own
// complaint is silenced so that a bad option prints the usage line alone.
static void parse_options(int argc, char **argv)
{
    int c;
    opterr = 0;
    while ((c = getopt_long(argc, argv, optstring, opts, nullptr)) != -1) {
        switch (c) {
            case 'h': show_help(); exit(1);
            case 'p':
                if (!parse_port(optarg, &port)) {
                    fprintf(stderr, "%s: the port must be a number, not '%s'\n", progname, optarg);
                    show_usage();
                    exit(1);
                }
                if (port == 0) {
                    fprintf(stderr, "%s: the port '%s' is 0 once cut to 16 bits; that would listen on a random port\n",
                            progname, optarg);
                    show_usage();
                    exit(1);
                }
                break;
            case 'v':
                if (optarg)
                    debug_level = atoi(optarg);
                else
                    debug_level++;
                break;
            case OPT_LYN_MSG_SIZE: MAX_KEB_MSG_SIZE = atoi(optarg); break;
            case OPT_IDLE: {
                char *end = nullptr;
                long v = strtol(optarg, &end, 10);
                if (end == optarg || *end != '\0' || v < 0 || v > 86400) {
                    fprintf(stderr, "%s: --idle must be 0 to 86400 seconds, not '%s'\n", progname, optarg);
                    show_usage();
                    exit(1);
                }
                idle_seconds = static_cast<int>(v);
                break;
            }
            default: show_usage(); exit(1);
        }
    }
}

// Takes the message size from the driver's proc file when no option gave
// one; a missing proc file gives 500 with a warning. A size that is still
// not positive (a negative option, a proc file without a number) falls back
// to 500 too, with a line saying so: with 0 the pump would take every client
// for gone, below 0 its reads would run past the buffers.
static void settle_msg_size(void)
{
    if (MAX_KEB_MSG_SIZE == 0) {
        FILE *f = fopen(KEB_BUFSIZ_PROCFILE, "r");
        if (f) {
            if (fscanf(f, "%d", &MAX_KEB_MSG_SIZE) != 1) MAX_KEB_MSG_SIZE = 0;
            fclose(f);
        } else {
            fputs("  procfile not found - setting (a guess) KEB_MSG_SIZE to 500\n", stderr);
            fputs(
                "    note, setups prior to 2004 used a value of 400 - this is a "
                "sockrelay set option\n",
                stderr);
            MAX_KEB_MSG_SIZE = FALLBACK_MSG_SIZE;
        }
    }
    if (MAX_KEB_MSG_SIZE <= 0) {
        fprintf(stderr, "  KEB_MSG_SIZE %d is not positive - setting KEB_MSG_SIZE to 500\n", MAX_KEB_MSG_SIZE);
        MAX_KEB_MSG_SIZE = FALLBACK_MSG_SIZE;
    }
}

// Opens the listening socket on all local addresses and the chosen port,
// backlog 0. The address may be reused at once, so that a relay started
// again right after a stop binds although its last connections linger in
// TIME_WAIT. A failed bind (a failed socket shows up as one) prints perror
// with the invocation name and exits with status 1.
static int open_listener(void)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) < 0) {
        perror(progname);
        exit(1);
    }
    listen(fd, 0);
    return fd;
}

// Sleeps for ms milliseconds of real time.
static void pause_ms(int ms)
{
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

// The next pause of a retry that doubles from the first to the longest.
static int next_pause(int ms)
{
    return ms == 0 ? kRetryFirstMs : std::min(2 * ms, kRetryLongestMs);
}

// Waits for the next client and returns its socket. An accept cut short by
// a signal, or whose connection was reset before it was taken, is tried
// again at once (the latter reported at debug level 3 and above). Any other
// failure, such as running out of descriptors, is said once and tried again
// after growing pauses: the waiting connection keeps the listener ready, so
// trying at once would spin.
static int accept_client(int listener)
{
    int pause = 0;
    for (;;) {
        struct sockaddr_in peer;
        socklen_t len = sizeof peer;
        int sock = accept(listener, reinterpret_cast<struct sockaddr *>(&peer), &len);
        if (sock >= 0) {
            if (debug_level > 2)
                fprintf(stderr, "Accepted incoming connection from %s:%d\n", inet_ntoa(peer.sin_addr),
                        ntohs(peer.sin_port));
            return sock;
        }
        int err = errno;
        if (err == EINTR) continue;
        if (err == ECONNABORTED) {
            if (debug_level > 2) perror(progname);
            continue;
        }
        if (pause == 0) fprintf(stderr, "%s: accept: %s; trying again less often\n", progname, strerror(err));
        pause = next_pause(pause);
        pause_ms(pause);
    }
}

// Sends the socket's bytes at once, not after the client's acknowledgement
// of the previous piece: the pump writes a message in pieces, and the client
// would otherwise wait its delayed-ACK time for the last one. Pieces known to
// be followed by more are held back with MSG_MORE (see socket_write).
static void set_nodelay(int sock)
{
    int on = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// One direction of the device during a connection: when it may be tried
// again, the pause before that, the failure last said on the standard error
// stream, and the debug line of the last failure with its repeats.
struct DeviceSide {
    const char *op;  // "read" or "write"
    Clock::time_point retry_at{};
    int pause = 0;         // milliseconds; 0 while the device answers
    int said = -1;         // errno of the failure said, 0 for nothing moved
    ssize_t line_n = 1;    // result of the last failure's debug line
    int line_errno = 0;    // and its errno
    int line_repeats = 0;  // identical failures since, not printed
};

// What the pump knows of one connection besides the buffers.
struct Session {
    int sock, dev;
    const char *path;
    DeviceSide rd{"read"}, wr{"write"};
    bool hung_up = false;           // the client has shut its sending side
    Clock::time_point let_go_at{};  // after a hang-up with down full
    Clock::time_point idle_at{};    // ended then unless the device sends
};

// Milliseconds from now until t, rounded up, at least 0.
static int ms_until(Clock::time_point t, Clock::time_point now)
{
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(t - now).count();
    return us > 0 ? static_cast<int>((us + 999) / 1000) : 0;
}

// The directions of the two descriptors a pump step may use.
struct Ready {
    bool dev_read, dev_write, sock_read, sock_write;
    bool sock_gone;  // reset or shut both ways while not read
};

// Waits until one side can make progress: the device for reading while up
// has room and for writing while down holds bytes (each unless it is
// pausing after a failure), the socket for reading while down has room and
// for writing while up holds bytes. While down is full the socket is not
// read, but its hang-up and reset are still watched, without taking data.
// Waits as long as it takes, or until a pause or the let-go time of a
// hung-up client runs out. A wait cut short by a signal is retried. Returns
// false when poll fails otherwise: it then says nothing, and acting on a
// guess could block for ever, so the connection ends.
static bool wait_ready(Session &s, Ready *r)
{
    for (;;) {
        Clock::time_point now = Clock::now();
        bool want_dev_read = uptr <= BUF_SIZE - 1, want_dev_write = dptr != 0;
        bool dev_read = want_dev_read && now >= s.rd.retry_at;
        bool dev_write = want_dev_write && now >= s.wr.retry_at;
        bool sock_read = dptr <= BUF_SIZE - 1, sock_write = uptr != 0;
        bool watch_hang_up = !sock_read && !s.hung_up;

        int timeout = -1;
        auto until = [&](Clock::time_point t) {
            int ms = ms_until(t, now);
            timeout = timeout < 0 ? ms : std::min(timeout, ms);
        };
        if (want_dev_read && !dev_read) until(s.rd.retry_at);
        if (want_dev_write && !dev_write) until(s.wr.retry_at);
        if (s.hung_up && !sock_read) until(s.let_go_at);
        if (idle_seconds > 0) until(s.idle_at);

        // A descriptor with nothing asked of it is left out, so that its
        // error or hang-up does not end the wait again and again. The
        // socket always stays in: its reset ends the connection.
        struct pollfd p[2] = {{s.dev, 0, 0}, {s.sock, 0, 0}};
        if (dev_read) p[0].events |= POLLIN;
        if (dev_write) p[0].events |= POLLOUT;
        if (p[0].events == 0) p[0].fd = -1;
        if (sock_read) p[1].events |= POLLIN;
        if (sock_write) p[1].events |= POLLOUT;
        if (watch_hang_up) p[1].events |= POLLRDHUP;
        if (poll(p, 2, timeout) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // As select does, an error or hang-up makes a descriptor ready for
        // what was asked of it, so that the read or write shows what it is.
        const short fail = POLLERR | POLLHUP | POLLNVAL;
        r->dev_read = dev_read && (p[0].revents & (POLLIN | fail));
        r->dev_write = dev_write && (p[0].revents & (POLLOUT | fail));
        r->sock_read = sock_read && (p[1].revents & (POLLIN | fail));
        r->sock_write = sock_write && (p[1].revents & (POLLOUT | fail));
        r->sock_gone = !sock_read && (p[1].revents & fail);
        if (watch_hang_up && (p[1].revents & POLLRDHUP)) {
            s.hung_up = true;
            s.let_go_at = Clock::now() + std::chrono::milliseconds(kHungUpStallMs);
        }
        return true;
    }
}

// Drops the first n bytes of a buffer holding *count, moving the rest down.
static void consume(unsigned char *buf, int32_t *count, int32_t n)
{
    memmove(buf, buf + n, static_cast<size_t>(*count - n));
    *count -= n;
}

// Prints how many identical failures of a side went unprinted, if any.
static void flush_repeats(DeviceSide &side, const char *fmt, int fd)
{
    if (side.line_repeats == 0) return;
    char line[64];
    snprintf(line, sizeof line, fmt, static_cast<int>(side.line_n), fd);
    line[strcspn(line, "\n")] = '\0';
    fprintf(stderr, "%s repeated %d more times\n", line, side.line_repeats);
    side.line_repeats = 0;
}

// Prints a device read or write line (fmt) at debug level 5 and above. A
// failure that repeats the last one of its side is counted instead of
// printed; the count comes out with the next different line of that side,
// or when the connection ends.
static void device_line(DeviceSide &side, const char *fmt, ssize_t n, int err, int fd)
{
    if (debug_level <= 4) return;
    if (n >= 0) err = 0;
    bool repeat = n <= 0 && side.line_n == n && side.line_errno == err;
    if (repeat) {
        side.line_repeats++;
        return;
    }
    flush_repeats(side, fmt, fd);
    side.line_n = n <= 0 ? n : 1;
    side.line_errno = err;
    fprintf(stderr, fmt, static_cast<int>(n), fd);
}

// Failures the device may get over: it was busy, short of memory or slow.
// Any other error (the device is gone, its file system unmounted or its
// daemon dead, an I/O error, a message above its size) is for good.
static bool passing(int err)
{
    return err == EAGAIN || err == EWOULDBLOCK || err == EBUSY || err == ENOMEM || err == ENOBUFS || err == ETIMEDOUT;
}

// Takes the result n (errno err) of a device read or write of len bytes.
// Bytes moved clear the side's pause. A failure is said once per kind and
// connection on the standard error stream. One the device may get over,
// or nothing moved, makes the side pause, longer each time; one for good
// returns false: the connection ends, the buffers keep their bytes.
static bool device_result(Session &s, DeviceSide &side, ssize_t n, int err, int32_t len)
{
    if (n > 0) {
        side.pause = 0;
        return true;
    }
    if (n < 0 && err == EINTR) return true;
    bool for_good = n < 0 && !passing(err);
    int kind = n < 0 ? err : 0;
    if (for_good || kind != side.said) {
        char why[160];
        if (n == 0)
            snprintf(why, sizeof why, "nothing moved");
        else if (err == EMSGSIZE)
            snprintf(why, sizeof why, "%s (the device's messages are smaller than %d bytes)", strerror(err), len);
        else
            snprintf(why, sizeof why, "%s", strerror(err));
        fprintf(stderr, "%s: device %s: %s of %d bytes: %s; %s\n", progname, s.path, side.op, len, why,
                for_good ? "connection ended" : "trying again less often");
        side.said = kind;
    }
    if (for_good) return false;
    side.pause = next_pause(side.pause);
    side.retry_at = Clock::now() + std::chrono::milliseconds(side.pause);
    return true;
}

static const char kReadLine[] = "Read %d bytes from FD (%d)\n";
static const char kWroteLine[] = "Wrote %d bytes to (%d)\n";

// Reads at most one message from the device into up. False when the device
// failed for good.
static bool device_read(Session &s)
{
    int32_t len = std::min(MAX_KEB_MSG_SIZE, BUF_SIZE - uptr);
    ssize_t n = read(s.dev, up + uptr, static_cast<size_t>(len));
    int err = errno;
    device_line(s.rd, kReadLine, n, err, s.dev);
    if (n > 0) uptr += static_cast<int32_t>(n);
    return device_result(s, s.rd, n, err, len);
}

// Writes at most one message from down to the device. False when the
// device failed for good; the bytes stay for the next connection.
static bool device_write(Session &s)
{
    int32_t len = std::min(MAX_KEB_MSG_SIZE, dptr);
    ssize_t n = write(s.dev, down, static_cast<size_t>(len));
    int err = errno;
    device_line(s.wr, kWroteLine, n, err, s.dev);
    if (debug_level > 5) hexdump(stderr, down, static_cast<int>(n));
    if (n > 0) {
        consume(down, &dptr, static_cast<int32_t>(n));
        // The device takes bytes: a hung-up client's last ones may follow.
        if (s.hung_up) s.let_go_at = Clock::now() + std::chrono::milliseconds(kHungUpStallMs);
    }
    return device_result(s, s.wr, n, err, len);
}

// Reads at most one message's worth from the socket into down. Returns
// false when the client has closed (0) or the read failed.
static bool socket_read(int sock)
{
    int32_t len = std::min(MAX_KEB_MSG_SIZE, BUF_SIZE - dptr);
    ssize_t n = read(sock, down + dptr, static_cast<size_t>(len));
    if (debug_level > 4) fprintf(stderr, kReadLine, static_cast<int>(n), sock);
    if (n <= 0) return false;
    dptr += static_cast<int32_t>(n);
    return true;
}

// Writes at most one message's worth from up to the socket. While more bytes
// wait behind this piece, MSG_MORE lets the kernel join it to the next one
// instead of sending a small segment; the last piece goes out at once.
// Returns false when the write failed or wrote nothing (a client that reset
// its connection gives EPIPE here, SIGPIPE being ignored).
static bool socket_write(int sock)
{
    int32_t len = std::min(MAX_KEB_MSG_SIZE, uptr);
    int flags = uptr > len ? MSG_MORE : 0;
    ssize_t n = send(sock, up, static_cast<size_t>(len), flags);
    if (debug_level > 4) fprintf(stderr, kWroteLine, static_cast<int>(n), sock);
    if (debug_level > 5) hexdump(stderr, up, static_cast<int>(n));
    if (n <= 0) return false;
    consume(up, &uptr, static_cast<int32_t>(n));
    return true;
}

// One pump step: waits until a side can make progress, then does at most one
// read and one write on each side. The sets are fixed before the reads, so
// bytes read here are written in a later step. Returns 0 to go on, 1 when
// the connection ends: the client has gone (closed, reset, its socket
// failed, or hung up while down is full and the device takes nothing), the
// device has sent it nothing for --idle seconds, or the device failed for
// good.
static int spinner(Session &s)
{
    Ready r;
    if (!wait_ready(s, &r)) return 1;
    int32_t before = uptr;
    if (r.dev_read && !device_read(s)) return 1;
    if (uptr > before) s.idle_at = Clock::now() + std::chrono::seconds(idle_seconds);
    if (idle_seconds > 0 && Clock::now() >= s.idle_at) {
        fprintf(stderr, "%s: the device sent the client nothing for %d s; connection ended\n", progname, idle_seconds);
        return 1;
    }
    if (r.dev_write && !device_write(s)) return 1;
    if (r.sock_gone) return 1;
    if (s.hung_up && dptr == BUF_SIZE && Clock::now() >= s.let_go_at) {
        if (debug_level > 2) fprintf(stderr, "Client hung up; %d bytes wait for the device\n", dptr);
        return 1;
    }
    if (r.sock_read && !socket_read(s.sock)) return 1;
    if (r.sock_write) return socket_write(s.sock) ? 0 : 1;
    return 0;
}

// Relays one client: opens the device, pumps until the connection ends,
// then closes both. A device that cannot be opened ends the program
// (status 1).
static void relay_client(int sock, const char *path)
{
    int dev = open(path, O_RDWR);
    if (debug_level > 2) fprintf(stderr, "opened device %s on FD %d\n", path, dev);
    if (dev < 0) {
        perror(progname);
        exit(1);
    }
    set_nodelay(sock);
    Session s{sock, dev, path};
    s.idle_at = Clock::now() + std::chrono::seconds(idle_seconds);
    while (spinner(s) == 0)
        ;
    flush_repeats(s.rd, kReadLine, dev);
    flush_repeats(s.wr, kWroteLine, dev);
    if (debug_level > 2) fputs("Connection dropped\n", stderr);
    shutdown(sock, SHUT_RDWR);
    close(sock);
    close(dev);
}

// Checks the options and the operand, settles the message size, listens and
// serves clients one after another until killed or the device fails to open.
int main(int argc, char **argv)
{
    progname = argv[0];
    parse_options(argc, argv);
    if (optind >= argc) {
        show_usage();
        exit(1);
    }
    settle_msg_size();
    const char *path = argv[optind];
    // A client that resets while we write to it must end only its connection.
    signal(SIGPIPE, SIG_IGN);
    int listener = open_listener();
    for (;;) relay_client(accept_client(listener), path);
}
