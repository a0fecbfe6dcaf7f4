// sockrelay: makes a LYN readout-card device file reachable over TCP. It
// serves one client at a time and moves raw bytes both ways between the
// client's socket and the device, never more than one device message at a
// time. All messages go to the standard error stream; every exit is status 1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <getopt.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

enum { FALLBACK_MSG_SIZE = 500, BUF_SIZE = 64000, OPT_LYN_MSG_SIZE = 1000 };

static const char version[4] = "1.1";
static uint16_t port = 5000;
static int32_t debug_level = 1;
static int32_t MAX_KEB_MSG_SIZE = 0;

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
    {nullptr, 0, nullptr, 0},
};
static const char optstring[] = "hp:v::";

// Prints the usage line.
static void show_usage(void)
{
    fputs("usage :: sockrelay [ options ] <lyn-device>\n", stderr);
}

// Prints the banner, the usage line and the option list.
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

// Takes the options into the settings. Help, an unknown option or a missing
// argument print their texts and exit with status 1. Numbers are taken with
// atoi, unchecked; the port is cut to 16 bits. getopt's own complaint is
// silenced so that a bad option prints the usage line alone.
static void parse_options(int argc, char **argv)
{
    int c;
    opterr = 0;
    while ((c = getopt_long(argc, argv, optstring, opts, nullptr)) != -1) {
        switch (c) {
            case 'h': show_help(); exit(1);
            case 'p': port = static_cast<uint16_t>(atoi(optarg)); break;
            case 'v':
                if (optarg)
                    debug_level = atoi(optarg);
                else
                    debug_level++;
                break;
            case OPT_LYN_MSG_SIZE: MAX_KEB_MSG_SIZE = atoi(optarg); break;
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
// backlog 0. A failed bind (a failed socket shows up as one) prints perror
// with the invocation name and exits with status 1.
static int open_listener(const char *argv0)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) < 0) {
        perror(argv0);
        exit(1);
    }
    listen(fd, 0);
    return fd;
}

// Waits for the next client and returns its socket. A failed accept, or one
// cut short by a signal, goes back to waiting; real failures are reported at
// debug level 3 and above.
static int accept_client(int listener, const char *argv0)
{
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
        if (errno != EINTR && debug_level > 2) perror(argv0);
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

// Builds the read and write sets from what is waiting and waits, for as long
// as it takes, until one side can make progress. A wait cut short by a signal
// is retried. Returns false when select fails otherwise: its sets then say
// nothing, and acting on them could block for ever, so the connection ends.
static bool wait_ready(int sock, int dev, fd_set *rd, fd_set *wr)
{
    for (;;) {
        FD_ZERO(rd);
        FD_ZERO(wr);
        if (uptr <= BUF_SIZE - 1) FD_SET(dev, rd);
        if (dptr != 0) FD_SET(dev, wr);
        if (dptr <= BUF_SIZE - 1) FD_SET(sock, rd);
        if (uptr != 0) FD_SET(sock, wr);
        if (select(std::max(sock, dev) + 1, rd, wr, nullptr, nullptr) >= 0) return true;
        if (errno != EINTR) return false;
    }
}

// Drops the first n bytes of a buffer holding *count, moving the rest down.
static void consume(unsigned char *buf, int32_t *count, int32_t n)
{
    memmove(buf, buf + n, static_cast<size_t>(*count - n));
    *count -= n;
}

// Reads at most one message from the device into up. A failed or empty read
// is only reported; the device is tried again on the next call.
static void device_read(int dev)
{
    int32_t len = std::min(MAX_KEB_MSG_SIZE, BUF_SIZE - uptr);
    ssize_t n = read(dev, up + uptr, static_cast<size_t>(len));
    if (debug_level > 4) fprintf(stderr, "Read %d bytes from FD (%d)\n", static_cast<int>(n), dev);
    if (n > 0) uptr += static_cast<int32_t>(n);
}

// Writes at most one message from down to the device. A failed or empty
// write is only reported; the bytes stay and are tried again.
static void device_write(int dev)
{
    int32_t len = std::min(MAX_KEB_MSG_SIZE, dptr);
    ssize_t n = write(dev, down, static_cast<size_t>(len));
    if (debug_level > 4) fprintf(stderr, "Wrote %d bytes to (%d)\n", static_cast<int>(n), dev);
    if (debug_level > 5) hexdump(stderr, down, static_cast<int>(n));
    if (n > 0) consume(down, &dptr, static_cast<int32_t>(n));
}

// Reads at most one message's worth from the socket into down. Returns
// false when the client has closed (0) or the read failed.
static bool socket_read(int sock)
{
    int32_t len = std::min(MAX_KEB_MSG_SIZE, BUF_SIZE - dptr);
    ssize_t n = read(sock, down + dptr, static_cast<size_t>(len));
    if (debug_level > 4) fprintf(stderr, "Read %d bytes from FD (%d)\n", static_cast<int>(n), sock);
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
    if (debug_level > 4) fprintf(stderr, "Wrote %d bytes to (%d)\n", static_cast<int>(n), sock);
    if (debug_level > 5) hexdump(stderr, up, static_cast<int>(n));
    if (n <= 0) return false;
    consume(up, &uptr, static_cast<int32_t>(n));
    return true;
}

// One pump step: waits until a side can make progress, then does at most one
// read and one write on each side. The sets are fixed before the reads, so
// bytes read here are written in a later step. Returns 0 to go on, 1 when
// the client has gone (closed, reset, or its socket failed).
static int spinner(int sock, int dev)
{
    fd_set rd, wr;
    if (!wait_ready(sock, dev, &rd, &wr)) return 1;
    if (FD_ISSET(dev, &rd)) device_read(dev);
    if (FD_ISSET(dev, &wr)) device_write(dev);
    if (FD_ISSET(sock, &rd) && !socket_read(sock)) return 1;
    if (FD_ISSET(sock, &wr)) return socket_write(sock) ? 0 : 1;
    return 0;
}

// Relays one client: opens the device, pumps until the client goes, then
// closes both. A device that cannot be opened ends the program (status 1).
static void relay_client(int sock, const char *path, const char *argv0)
{
    int dev = open(path, O_RDWR);
    if (debug_level > 2) fprintf(stderr, "opened device %s on FD %d\n", path, dev);
    if (dev < 0) {
        perror(argv0);
        exit(1);
    }
    set_nodelay(sock);
    while (spinner(sock, dev) == 0)
        ;
    if (debug_level > 2) fputs("Connection dropped\n", stderr);
    shutdown(sock, SHUT_RDWR);
    close(sock);
    close(dev);
}

// Checks the options and the operand, settles the message size, listens and
// serves clients one after another until killed or the device fails to open.
int main(int argc, char **argv)
{
    parse_options(argc, argv);
    if (optind >= argc) {
        show_usage();
        exit(1);
    }
    settle_msg_size();
    const char *path = argv[optind];
    // A client that resets while we write to it must end only its connection.
    signal(SIGPIPE, SIG_IGN);
    int listener = open_listener(argv[0]);
    for (;;) relay_client(accept_client(listener, argv[0]), path, argv[0]);
}
