// The relay's command line: options, texts, exit status, port, debug levels,
// message size and the device opened at the first client.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "relay_harness.h"
#include "texts.h"

using namespace relaytest;

namespace {

// ---- Options that end the program before it listens ----

struct EarlyExitCase {
    // Becomes the test's name suffix through the generator below, so it must be unique in the
    // table and hold only letters, digits and underscores.
    const char *name;
    std::vector<std::string> args;
    // Compared with the whole of standard error, so one extra line printed by the relay fails the
    // case.
    std::string err;
};

// Names the case in test output.
[[maybe_unused]] void PrintTo(const EarlyExitCase &c, std::ostream *os)
{
    *os << c.name;
}

// Options are taken in order: -x before -h gives the usage text, while valid options before -h
// still lead to the help. Ports are cut to 16 bits, so 65536 and 131072 (2 * 65536) both become 0
// and are refused like a plain 0, but the message quotes the text as it was typed.
const EarlyExitCase early_exit_cases[] = {
    {"help_short", {"-h"}, kHelp},
    {"help_long", {"--help"}, kHelp},
    {"help_after_other_options", {"-p", "6000", "-v", "-h", "dev"}, kHelp},
    {"unknown_short_option", {"-x", "dev"}, kUsage},
    {"unknown_long_option", {"--bogus", "dev"}, kUsage},
    {"unknown_option_before_help", {"-x", "-h", "dev"}, kUsage},
    {"port_without_argument", {"-p"}, kUsage},
    {"msg_size_without_argument", {"--lyn-msg-size"}, kUsage},
    {"port_not_a_number", {"-p", "abc", "dev"}, bad_port_line("abc") + kUsage},
    {"port_with_trailing_letters", {"--port=50x0", "dev"}, bad_port_line("50x0") + kUsage},
    {"port_empty", {"--port=", "dev"}, bad_port_line("") + kUsage},
    {"port_zero", {"-p", "0", "dev"}, zero_port_line("0") + kUsage},
    {"port_65536_cut_to_zero", {"--port=65536", "dev"}, zero_port_line("65536") + kUsage},
    {"port_131072_cut_to_zero", {"-p", "131072", "dev"}, zero_port_line("131072") + kUsage},
    {"no_operand", {}, kUsage},
    {"options_but_no_operand", {"-v", "--port=6000", "--lyn-msg-size=400"}, kUsage},
};

class EarlyExit : public testing::TestWithParam<EarlyExitCase> {};

TEST_P(EarlyExit, PrintsItsTextsAndExitsWithStatus1)
{
    TempDir tmp;
    Child relay;
    // The child gets its complete argument vector, so the program name goes first and the case's
    // options follow.
    std::vector<std::string> argv = {"sockrelay"};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    ASSERT_TRUE(relay.start(SOCKRELAY_BIN, argv, tmp.path));
    // The status and the texts are complete only after the exit; a relay that went on to listen
    // instead would fail here.
    ASSERT_TRUE(relay.wait_exit());
    EXPECT_EQ(relay.exit_code(), 1);
    EXPECT_EQ(relay.err(), GetParam().err);
    // Even the help goes to standard error, and it too ends with status 1.
    EXPECT_EQ(relay.out(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, EarlyExit, testing::ValuesIn(early_exit_cases),
                         [](const testing::TestParamInfo<EarlyExitCase> &i) { return i.param.name; });

// client_port is the client's own end of the connection, as local_port() gives it, not the port
// the relay listens on.
std::string accepted_line(int client_port)
{
    return "Accepted incoming connection from 127.0.0.1:" + std::to_string(client_port) + "\n";
}

// ---- Listening and binding ----

TEST(RelayPort, Port70000ListensOn4464)
{
    // 70000 - 65536 = 4464. The port follows from the option under test and cannot be swapped for
    // a free one, so a machine already using it skips the test.
    if (port_listening(4464)) GTEST_SKIP() << "port 4464 is already in use on this machine";
    Device dev;
    OPEN_DEVICE_OR_SKIP(dev, DevKind::Fifo);
    Child relay;
    // Two -v raise the level from 1 to 3, the lowest at which the accepted and dropped lines
    // checked below are printed.
    ASSERT_TRUE(relay.start(SOCKRELAY_BIN, {"sockrelay", "--port", "70000", "-v", "-v", dev.path}, dev.dir.path));
    // The wait also ends when the relay exits, so a failed start is reported at once with its
    // error text instead of after the full deadline.
    auto deadline = Clock::now() + kWait;
    while (relay.running() && !port_listening(4464) && Clock::now() < deadline) usleep(5000);
    ASSERT_TRUE(relay.running()) << relay.err();
    int c = connect_client(4464);
    ASSERT_GE(c, 0);
    EXPECT_TRUE(echoes(c, "ping"));
    EXPECT_TRUE(wait_for_err(relay, accepted_line(local_port(c))));
    close(c);
    EXPECT_TRUE(wait_for_err(relay, "Connection dropped\n"));
}

TEST(RelayPort, BindFailureIsReportedWithStatus1)
{
    TempDir tmp;
    // Binding the zeroed address asks the kernel for a free port (port 0); getsockname then tells
    // which one it chose. The socket stays open until the relay has exited, or the port would be
    // free for it to bind.
    int busy = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(busy, 1), 0);
    ASSERT_EQ(getsockname(busy, reinterpret_cast<sockaddr *>(&a), &len), 0);
    Child relay;
    ASSERT_TRUE(
        relay.start(SOCKRELAY_BIN, {"sockrelay", "-p", std::to_string(ntohs(a.sin_port)), "/nonexistent"}, tmp.path));
    ASSERT_TRUE(relay.wait_exit());
    close(busy);
    EXPECT_EQ(relay.exit_code(), 1);
    // The message about the missing proc file comes first because the message size is settled
    // before the bind. The device path, which does not exist either, is not mentioned.
    EXPECT_EQ(relay.err(), kNoProcFile + "sockrelay: Address already in use\n");
}

TEST(RelayDevice, UnopenableDeviceIsFoundOnlyWhenTheFirstClientConnects)
{
    TempDir tmp;
    // The directory is missing as well, so opening the path fails with "No such file or
    // directory".
    std::string path = tmp.path + "/missing/lyn0";
    Relay r;
    std::string why;
    ASSERT_TRUE(start_relay(r, {"-v", "-v"}, path, tmp.path, &why)) << why;
    EXPECT_TRUE(r.proc.running());
    int c = connect_client(r.port);
    ASSERT_GE(c, 0);
    int client_port = local_port(c);
    ASSERT_TRUE(r.proc.wait_exit());
    EXPECT_EQ(r.proc.exit_code(), 1);
    // The whole log in order: the "opened device" line is printed even for a failed open, with FD
    // -1, and the error that ends the relay follows it.
    EXPECT_EQ(r.proc.err(), kNoProcFile + accepted_line(client_port) + "opened device " + path + " on FD -1\n" +
                                "sockrelay: No such file or directory\n");
    EXPECT_EQ(recv_to_eof(c), "");
    close(c);
}

// ---- Debug levels ----

struct LevelCase {
    const char *name;
    std::vector<std::string> args;
    int level;
};

// Names the case in test output.
[[maybe_unused]] void PrintTo(const LevelCase &c, std::ostream *os)
{
    *os << c.name;
}

// The level starts at 1 and each bare -v or --debug adds one, while an attached number sets it:
// -v4 -v gives 4 + 1 = 5. In -vv the second v is taken as the number and reads as 0.
const LevelCase level_cases[] = {
    {"default", {}, 1},
    {"one_v", {"-v"}, 2},
    {"two_v", {"-v", "-v"}, 3},
    {"number_after_v", {"-v3"}, 3},
    {"letters_after_v_are_no_number", {"-vv"}, 0},
    {"long_without_number", {"--debug"}, 2},
    {"long_with_number", {"--debug=5"}, 5},
    {"four_v", {"-v", "-v", "-v", "-v"}, 5},
    {"counting_on_from_a_number", {"-v4", "-v"}, 5},
    {"hexdump_level", {"-v6"}, 6},
};

class DebugLevel : public testing::TestWithParam<LevelCase> {};

// Two clients one after the other echo a short text; the second one's echo
// proves the first connection's messages are all written.
TEST_P(DebugLevel, PrintsTheMessagesOfItsLevel)
{
    Device dev;
    OPEN_DEVICE_OR_SKIP(dev, DevKind::Fifo);
    Relay r;
    std::string why;
    ASSERT_TRUE(start_relay(r, GetParam().args, dev.path, dev.dir.path, &why)) << why;
    int c1 = connect_client(r.port);
    ASSERT_GE(c1, 0);
    ASSERT_TRUE(echoes(c1, "AB\n"));
    // The port must be asked for while the socket is still open.
    int port1 = local_port(c1);
    close(c1);
    int c2 = connect_client(r.port);
    ASSERT_GE(c2, 0);
    ASSERT_TRUE(echoes(c2, "CD\n"));
    close(c2);
    r.proc.stop();
    std::string err = r.proc.err();
    int level = GetParam().level;

    EXPECT_EQ(err.substr(0, kNoProcFile.size()), kNoProcFile);
    EXPECT_EQ(count_of(err, accepted_line(port1)), level > 2 ? 1 : 0);
    // The device is opened anew for each client, hence two lines for two clients.
    EXPECT_EQ(count_of(err, "opened device " + dev.path + " on FD "), level > 2 ? 2 : 0);
    // The first connection's drop is certain to be logged, but the relay may be stopped before it
    // logs the second one, so one or two lines are right.
    EXPECT_GE(count_of(err, "Connection dropped\n"), level > 2 ? 1 : 0);
    EXPECT_LE(count_of(err, "Connection dropped\n"), level > 2 ? 2 : 0);
    // The text column is 16 wide: "AB", a dot for the newline 0a and 13 dots of padding. The dump
    // appears twice for one echo.
    EXPECT_EQ(count_of(err,
                       "00000000 41 42 0a                                         "
                       "AB..............\n"),
              level > 5 ? 2 : 0);

    std::vector<IoEvent> ev = io_events(err);
    // Lines for single reads and writes start at level 5.
    if (level <= 4) {
        EXPECT_TRUE(ev.empty());
        return;
    }
    int dev_fd = device_fd(err);
    // Guards the copy of the first five events below.
    ASSERT_GE(ev.size(), 5u);
    int sock = ev[0].fd;
    EXPECT_NE(sock, dev_fd);
    std::vector<std::pair<bool, int>> first(5);
    // Each event becomes its direction and size, with the size negated unless the descriptor is
    // the device's: the client's "AB\n" read from the socket is {false, -3}.
    std::transform(ev.begin(), ev.begin() + 5, first.begin(),
                   [&](const IoEvent &e) { return std::make_pair(e.write, e.fd == dev_fd ? e.n : -e.n); });
    // Socket read, device write, device read, socket write, socket read of
    // the close (socket sizes are negated to tell the sides apart).
    std::vector<std::pair<bool, int>> want = {{false, -3}, {true, 3}, {false, 3}, {true, -3}, {false, 0}};
    EXPECT_EQ(first, want);
}

INSTANTIATE_TEST_SUITE_P(Cases, DebugLevel, testing::ValuesIn(level_cases),
                         [](const testing::TestParamInfo<LevelCase> &i) { return i.param.name; });

// ---- Message size: option, proc file, fallback ----

struct SizeCase {
    const char *name;
    bool proc_build;  // the build that reads "bufsiz" in its directory
    std::vector<std::string> args;
    // nullptr leaves the file out, while "" creates an empty one; the first gives the missing-file
    // message, the second reads as size 0 and is refused.
    const char *proc;  // the proc file's content, or none
    std::string head;  // everything printed before the first client
    int size;
};

// Names the case in test output.
[[maybe_unused]] void PrintTo(const SizeCase &c, std::ostream *os)
{
    *os << c.name;
}

// A positive option wins without a look at the proc file, 0 hands the choice to the file, and a
// negative one is refused and falls back to 500 without reading it. Text that is no number counts
// as 0.
const SizeCase size_cases[] = {
    {"no_proc_file", false, {}, nullptr, kNoProcFile, 500},
    {"negative_option", false, {"--lyn-msg-size=-5"}, nullptr, bad_size_line(-5), 500},
    {"option", false, {"--lyn-msg-size=1200"}, nullptr, "", 1200},
    {"proc_number", true, {}, "1200\n", "", 1200},
    {"proc_garbage", true, {}, "lots\n", bad_size_line(0), 500},
    {"proc_empty", true, {}, "", bad_size_line(0), 500},
    {"proc_zero", true, {}, "0\n", bad_size_line(0), 500},
    {"proc_negative", true, {}, "-7\n", bad_size_line(-7), 500},
    {"option_wins_over_proc", true, {"--lyn-msg-size=300"}, "1200\n", "", 300},
    {"option_zero_reads_proc", true, {"--lyn-msg-size=0"}, "800\n", "", 800},
    {"option_zero_without_proc", true, {"--lyn-msg-size=0"}, nullptr, kNoProcFile, 500},
};

class MsgSize : public testing::TestWithParam<SizeCase> {};

// A client sends 3000 bytes in one write; the relay's largest read or write
// shows the size in force.
TEST_P(MsgSize, IsTakenFromOptionOrProcFileOrFallsBackTo500)
{
    const SizeCase &c = GetParam();
    struct stat st;
    // On such a machine the ordinary build would find a size there, and the expected messages and
    // the 500 would not hold.
    if (!c.proc_build && ::stat("/proc/driver/kebhub/bufsiz", &st) == 0)
        GTEST_SKIP() << "this machine has the readout driver's proc file";
    Device dev;
    OPEN_DEVICE_OR_SKIP(dev, DevKind::Fifo);
    if (c.proc) {
        // Has to be in place before the relay starts, since the size is settled before the first
        // client.
        ASSERT_TRUE(write_file(dev.dir.path + "/bufsiz", c.proc));
    }
    std::vector<std::string> args = c.args;
    // Level 5 is needed for the read and write lines that are measured, and it brings the
    // "Accepted incoming" line that marks the end of the head.
    args.push_back("--debug=5");
    Relay r;
    std::string why;
    ASSERT_TRUE(start_relay(r, args, dev.path, dev.dir.path, &why, dev.dir.path, {},
                            c.proc_build ? SOCKRELAY_PROCFILE_BIN : SOCKRELAY_BIN))
        << why;
    int fd = connect_client(r.port);
    ASSERT_GE(fd, 0);
    // 3000 bytes exceed the largest size in the table, so full transfers can occur: with 1200 the
    // data could go as 1200 + 1200 + 600.
    std::string data = random_bytes(3000, 11);
    EXPECT_EQ(echo_stream(fd, data, data.size()), data);
    close(fd);
    // Once the drop is logged, the lines of the transfers before it are in the log too.
    ASSERT_TRUE(wait_for_err(r.proc, "Connection dropped\n"));
    std::string err = r.proc.err();
    EXPECT_EQ(err.substr(0, err.find("Accepted incoming")), c.head);
    int largest = 0;
    for (const IoEvent &e : io_events(err)) largest = std::max(largest, e.n);
    // Equality checks both sides: no transfer exceeds the size, and at least one reaches it.
    EXPECT_EQ(largest, c.size);
}

INSTANTIATE_TEST_SUITE_P(Cases, MsgSize, testing::ValuesIn(size_cases),
                         [](const testing::TestParamInfo<SizeCase> &i) { return i.param.name; });

}  // namespace
