// The zavrun program as an operator uses it: exit status, one-line
// refusals, and the shape of its JSON records and report files.
#include "cli_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

using Json = nlohmann::json;
using namespace clisupport;

namespace {

// The first test of the directory that drives the board, or "".
std::string firstBoardTest()
{
    // The parsed array is a temporary that the range-for keeps alive until the loop ends; it owns
    // its strings, so the captured output may go earlier. Tests are taken in the order zavrun
    // lists them. An empty result tells the caller that no listed test drives the board, and the
    // caller then skips.
    for (const auto &t : Json::parse(zavrun("list --json").out))
        if (t["drivesBoard"].get<bool>()) return t["name"];
    return "";
}

}  // namespace

TEST(Cli, RefusalsAreOneLineExitTwoAndRunNothing)
{
    // The arguments pass through a shell, so quotes and $(printf ...) are expanded before zavrun
    // sees them. A doubled backslash in the literal leaves one for printf: testName=ab\\377c
    // becomes the bytes a, b, 0xFF, c, which is why the message names byte 3. Several rows sit one
    // step past a limit: 1001 over 1000, 16777217 over 16777216, 0 under 1, a serial of 33
    // characters over 32. The twenty-digit numbers exceed 64 bits and must still be reported as
    // out of range, with their digits unchanged.
    const struct {
        const char *args;
        const char *mentions;
    } cases[] = {
        {"run ZavSample Para3=1001", "\"Para3\" = 1001 is out of range (allowed 0 to 1000)"},
        {"run ZavSample Para3=ten", "\"Para3\" needs a whole decimal number"},
        {"run ZavSample Para6=x", "\"Para6\" is an output"},
        {"run ZavSample Colour=red", "no parameter \"Colour\""},
        {"run NoSuchTest", "no test \"NoSuchTest\""},
        {"run ZavSample --fault no_such_fault",
         "zavrun: --fault: unknown fault \"no_such_fault\": neither a fault profile nor a member of the fault "
         "universe\n"},
        {"run wave_rest --fault fadc.gain=abc", "--fault: fault \"fadc.gain=abc\": gain must be a number from 0 to 4"},
        {"run wave_rest --fault=atwd.b.ch0.gain=9",
         "--fault: fault \"atwd.b.ch0.gain=9\": gain must be a number from 0 to 4"},
        {"suite --fault fadc.gain", "--fault: fault \"fadc.gain\": fadc.gain needs its gain, e.g. fadc.gain=0.5"},
        {"suite --fault atwd.b.ch2.dead=1", "--fault: fault \"atwd.b.ch2.dead=1\": atwd.b.ch2.dead takes no parameter"},
        {"suite --fault hv_readback_low --fault hv.readback=0.9",
         "--fault: fault \"hv.readback=0.9\": the same defect as \"hv_readback_low\" before it"},
        {"suite --fault atwd.c.ch0.dead,pmt.dead", "--fault: unknown fault \"atwd.c.ch0.dead\""},
        {"faults --universe extra", "usage: zavrun faults [--universe] [--json]"},
        {"faults --universe --universe", "--universe is given twice"},
        {"faults --fault pmt.dead", "unknown option --fault"},
        {"run ZavSample --seed 12x", "--seed needs a decimal number"},
        {"run ZavSample --board bench", "unknown board \"bench\""},
        {"run ZavSample --frobnicate", "unknown option --frobnicate"},
        {"suite --seed -3", "--seed needs a decimal number"},
        {"suite --fault no_such_fault", "--fault: unknown fault \"no_such_fault\""},
        {"describe nothing", "no test \"nothing\""},
        {"run ZavSample Para3=99999999999999999999",
         "\"Para3\" = 99999999999999999999 is out of range (allowed 0 to 1000)"},
        {"run memory count=16777217", "\"count\" = 16777217 is out of range (allowed 1 to 16777216)"},
        {"run memory count=0", "\"count\" = 0 is out of range (allowed 1 to 16777216)"},
        {"run memory \"$(printf 'testName=ab\\377c')\"",
         "\"testName\" is not valid UTF-8 text (byte 3 of \"ab\\xffc\" starts no character)"},
        {"run memory \"$(printf 'testName=\\300\\257')\"", "\"testName\" is not valid UTF-8 text"},
        {"run memory \"$(printf 'testName=\\355\\240\\200')\"", "\"testName\" is not valid UTF-8 text"},
        {"suite --seed 99999999999999999999", "--seed 99999999999999999999 is out of range"},
        {"suite --seed 1 --seed 2", "--seed is given twice"},
        {"suite --html a.html --html b.html", "--html is given twice"},
        {"run ZavSample --json --json", "--json is given twice"},
        {"suite --board sim --board=sim", "--board is given twice"},
        {"suite --json same.json --html ./same.json", "--json and --html name the same file ./same.json"},
        {"suite --through memory", "--through memory: it drives no board"},
        {"suite --through nothing", "no test \"nothing\""},
        {"suite --json /nonexistent/x.json", "cannot write /nonexistent/x.json: No such file or directory"},
        {"run \"$(printf '\\033[2Jwave')\"", "no test \"\\x1b[2Jwave\""},
        {"suite --serial 'KEB 42'", "--serial \"KEB 42\": a serial is printable ASCII without spaces"},
        {"run wave_floor --serial \"$(printf 'KEB\\t42')\"", "--serial \"KEB\\t42\": a serial is printable ASCII"},
        {"suite --serial 123456789012345678901234567890123", "is too long: a serial has at most 32 characters"},
        {"suite --serial=", "--serial needs the main board's serial"},
        {"run wave_floor --operator \"$(printf 'Ann\\nLee')\"", "--operator \"Ann\\nLee\": a name holds no control"},
        {"suite --station-mode", "--station-mode needs the main board's serial: give --serial"},
        {"suite --station-mode --serial KEB-42", "--station-mode needs the operator: give --operator"},
        {"suite --station-mode --serial KEB-42 --operator Ann", "--station-mode keeps every result: give --db"},
        {"suite --only nothing", "--only nothing: no test \"nothing\""},
        {"suite --only wave_floor,memory", "--only wave_floor,memory: memory drives no board"},
        {"suite --skip wave_floor,wave_floor", "--skip wave_floor,wave_floor: wave_floor is named twice"},
        {"suite --only wave_floor --through wave_rest", "--through wave_rest: --only or --skip leaves that test out"},
        {"suite --only wave_floor --skip wave_floor", "--only and --skip leave no test to run"},
        {"suite --rerun-failed 1", "no results database"},
        {"run wave_floor --verbose", "unknown option --verbose for run"},
    };
    for (const auto &c : cases) {
        // The assertions stand in expectRefused, so a failure reports the same source line
        // whichever row caused it; the trace adds the arguments that tell the rows apart.
        SCOPED_TRACE(c.args);
        // The text is matched as a substring, so a row may give only the telling part.
        // expectRefused also wants status 2, an empty standard output and the first newline at the
        // very end of standard error, so a second message line fails the row.
        expectRefused(zavrun(c.args), c.mentions);
    }
}

TEST(Cli, RefusedSuiteWritesNoReport)
{
    std::string file = scratch(".json");
    // The scratch name depends only on the test's name and the suffix, so it is the same on every
    // run. A file left by an earlier, aborted run would otherwise make the last check fail.
    std::remove(file.c_str());
    EXPECT_EQ(zavrun("suite --fault no_such_fault --json " + file).status, 2);
    // Two faults in one comma-separated list: the refusal covers the whole command, so the report
    // must stay unwritten here just as it does for the single unknown name.
    EXPECT_EQ(zavrun("suite --fault pmt.dead,fadc.offset=+2000 --json " + file).status, 2);
    EXPECT_FALSE(std::filesystem::exists(file));
}

// The fault universe: listed as a table and as JSON, every profile marked
// where it is a member; its names given to --fault as to powerOn, several
// together, kept in the record as given.
TEST(Cli, FaultUniverseListedAndItsNamesRun)
{
    Json list = Json::parse(zavrun("faults --universe --json").out);
    // Stops here if the list is short, since the row and count checks below would then only repeat
    // the same failure.
    ASSERT_GE(list.size(), 300u);
    size_t profiles = 0;
    for (const Json &f : list) {
        EXPECT_FALSE(f["name"].get<std::string>().empty());
        EXPECT_FALSE(f["description"].get<std::string>().empty());
        profiles += f["profile"].is_string();
    }
    // Each true from is_string() added one to the count, so this compares the marked members with
    // the length of the plain profile list. A profile that no member names, or one marked twice,
    // makes the two numbers differ.
    EXPECT_EQ(profiles, Json::parse(zavrun("faults --json").out).size());

    Result text = zavrun("faults --universe");
    EXPECT_EQ(text.status, 0);
    // rfind with start position 0 can match only at the very beginning, which makes it a "starts
    // with" test; the same idiom is used throughout these tests. With 300 entries the table has to
    // open with "300 faults;".
    EXPECT_EQ(text.out.rfind(std::to_string(list.size()) + " faults;", 0), 0u) << text.out.substr(0, 80);
    // The leading newline ties a name to the start of its row and the trailing space to its end:
    // "gain=0.7 " is not satisfied by a row for gain=0.75, nor by a name quoted inside another
    // row's description.
    for (const char *row : {"\natwd.b.ch2.dead ", "\natwd.b.ch0.gain=0.7 ", "\nfadc.offset=+60 ",
                            "\nhv.reference=0.92 ", "(= profile hv_readback_low)", "-30 %"})
        EXPECT_NE(text.out.find(row), std::string::npos) << row;

    Result run = zavrun("run wave_rest --seed 3 --fault atwd.a.ch0.offset=+60 --fault pmt.gain=0.5 --json");
    // A refusal prints nothing on standard output, and parsing that would throw. Asserting the
    // status first ends the test with zavrun's own message instead.
    ASSERT_EQ(run.status, 1) << run.err;
    Json j = Json::parse(run.out);
    EXPECT_EQ(j["faults"], Json::array({"atwd.a.ch0.offset=+60", "pmt.gain=0.5"}));
    // The two --fault options come back as one comma-separated list, in the order given and with
    // the values spelled as typed, the plus sign included.
    EXPECT_EQ(j["replay"], "zavrun run wave_rest --board sim --seed 3 --fault atwd.a.ch0.offset=+60,pmt.gain=0.5");
    // The recorded command carries no --json, because that option shapes the printout and not the
    // run; replay() appends it so that the outputs can be compared as data.
    EXPECT_EQ(Json::parse(replay(j["replay"], "--json").out)["outputs"], j["outputs"]);
}

// Reports go to a temporary file beside their target and replace it only
// when every one is complete; a run that cannot write them says why.
TEST(Cli, ReportsReplaceTheirFilesWholeOrNotAtAll)
{
    namespace fs = std::filesystem;
    // A directory of the test's own lets the file count further down be exact. The captured
    // streams of each zavrun call go beside it in the temporary directory, not into it.
    fs::path dir = scratch(".d");
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string keep = (dir / "keep.json").string(), html = (dir / "suite.html").string();
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before zavrun is started.
    std::ofstream(keep) << "earlier record\n";

    // A refused run (bad input, or a report that cannot be opened) leaves
    // the file that was there untouched.
    for (const std::string &args :
         {"suite --fault no_such_fault --json " + keep, "suite --json " + keep + " --html /nonexistent/x.html",
          "suite --seed 1 --seed 2 --json " + keep}) {
        SCOPED_TRACE(args);
        Result r = zavrun(args);
        // The three commands fail at different points: a fault name, a second report that cannot
        // be opened, and a repeated option. In the second one the path of the kept file is itself
        // good, so this shows that it is not truncated or replaced before every report is known to
        // open.
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(slurp(keep), "earlier record\n");
    }

    // A full disk is a failure with its reason, not a success, and the
    // report written beside it does not replace its file either.
    Result full = zavrun("suite --json /dev/full --html " + html);
    // /dev/full opens like any file but fails each write with "no space left", so the run gets
    // past the refusals of status 2 and meets the error while writing. Status 4 keeps that apart
    // from status 1, a failed test.
    EXPECT_EQ(full.status, 4);
    EXPECT_NE(full.err.find("zavrun: cannot write /dev/full: No space left on device\n"), std::string::npos)
        << full.err;
    // The HTML path could have been written without trouble; it stays absent because one failed
    // report holds back the others.
    EXPECT_FALSE(fs::exists(html));

    Result ok = zavrun("suite --json " + keep + " --html " + html);
    // Status 0 means that no test failed and 1 that some did; either way the suite completed and
    // its reports must be in place. The verdict itself does not matter here.
    EXPECT_LE(ok.status, 1) << ok.err;
    EXPECT_EQ(Json::parse(slurp(keep))["source"], "virtual");
    EXPECT_NE(slurp(html).find("<html"), std::string::npos);

    // No temporary file is left behind.
    size_t files = 0;
    // Each entry adds one if it is a regular file, so keep.json and suite.html give 2 and a
    // leftover temporary would give 3 or more.
    for (const auto &entry : fs::directory_iterator(dir)) files += entry.is_regular_file();
    EXPECT_EQ(files, 2u);

    // A report named through a symbolic link replaces the file it names.
    fs::create_symlink(keep, dir / "link.json");
    // The file already holds a complete report from the run above. Putting the old text back makes
    // sure that the "virtual" found below was written through the link.
    std::ofstream(keep) << "earlier record\n";
    EXPECT_LE(zavrun("suite --json " + (dir / "link.json").string()).status, 1);
    // Renaming a finished temporary onto the link's own path would turn the link into a plain
    // file. It must stay a link, with the new content in the file it points to.
    EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
    EXPECT_EQ(Json::parse(slurp(keep))["source"], "virtual");
    fs::remove_all(dir);
}

// SIGINT or SIGTERM in the middle of a suite leaves no temporary report
// file behind, no report in place of the ones that were there, and says
// what was kept.
TEST(Cli, AnInterruptedSuiteLeavesNoTemporaryFileAndSaysWhatWasKept)
{
    namespace fs = std::filesystem;
    // Both signals go through the same steps, each with a fresh directory and a new process, so
    // nothing left by the first round can satisfy the checks of the second.
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        fs::path dir = scratch(".d");
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::string keep = (dir / "keep.json").string(), err = scratch(".err");
        std::ofstream(keep) << "earlier record\n";
        // Spawned directly and not through shell(): the test needs the process id while the suite
        // is still running, and the signal has to reach zavrun itself, not a shell waiting for it.
        // The error file lies outside the directory, so it is not counted below.
        pid_t pid = spawnZavrun({"suite", "--json", keep, "--junit", (dir / "suite.xml").string()}, err);
        // The temporary files are made before the first test runs.
        auto temporaries = [&] {
            // Temporary reports are told from finished ones by the leading dot of their name. The
            // iterator leaves out the "." and ".." entries, so an empty directory counts as 0.
            size_t n = 0;
            for (const auto &entry : fs::directory_iterator(dir)) n += entry.path().filename().string()[0] == '.';
            return n;
        };
        // Waits for one temporary file per report, JSON and JUnit, polling every 10 ms for at most
        // 3000 rounds, about 30 seconds. Signalling earlier could hit the process before there is
        // anything to clean up, and the test would then prove nothing.
        for (int i = 0; i < 3000 && temporaries() < 2; i++) usleep(10000);
        EXPECT_EQ(temporaries(), 2u);
        ::kill(pid, sig);
        // The directory may be inspected only after the process has ended, since the clean-up runs
        // between the signal and its end. Waiting also collects the child, so no zombie remains
        // for the next round.
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The process has to die of the signal itself. An ordinary exit after the clean-up,
        // whatever its code, fails this check, because a caller such as a shell could not see that
        // the run was interrupted.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(temporaries(), 0u);
        EXPECT_EQ(slurp(keep), "earlier record\n");
        EXPECT_FALSE(fs::exists(dir / "suite.xml"));
        // The whole error text is compared, so any further line on standard error fails as well.
        EXPECT_EQ(slurp(err), std::string("zavrun: interrupted by ") + (sig == SIGINT ? "SIGINT" : "SIGTERM") +
                                  "; kept nothing: no report written, no run stored\n");
        fs::remove_all(dir);
        std::remove(err.c_str());
    }
}

// A module's address may be IPv6, in brackets: zavrun reaches a listener
// on [::1] (which then closes, so zavrun says the link ended).
TEST(Cli, ALinkBoardMayHaveAnIpv6Address)
{
    int listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zero-filling leaves the port at 0, which asks the system for a free one, so the test depends
    // on no fixed port number.
    struct sockaddr_in6 a = {};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    // An in-out value: getsockname reads the size of the buffer from it and writes back the length
    // of the address.
    socklen_t len = sizeof a;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    ASSERT_EQ(::listen(listener, 1), 0);
    // Only after bind does the socket have its real port. It is read back here in network byte
    // order, which is why ntohs is applied when the board name is built.
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len), 0);
    std::atomic<bool> reached{false};
    // Plays the module: it takes a single connection, notes it and closes it without sending a
    // byte. The listener is already listening, so zavrun may connect before this thread reaches
    // accept; the connection then waits in the queue.
    std::thread module([&] {
        int c = ::accept(listener, nullptr, nullptr);
        if (c < 0) return;
        reached = true;
        ::close(c);
    });
    std::string board = "link:[::1]:" + std::to_string(ntohs(a.sin6_port));
    std::string key = scratch(".key");
    std::ofstream(key) << std::string(32, 'k');  // a station key: 16 bytes or more, mode 0600
    ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
    // The assignment in front of the command sets the variable for this one process only. The
    // board name is in single quotes because the shell would otherwise treat the square brackets
    // as a file name pattern.
    Result r = shell("ZAV_STATION_KEY_FILE=" + key + " " + ZAVRUN_PATH + " list --board '" + board + "'");
    std::remove(key.c_str());
    ::shutdown(listener, SHUT_RDWR);  // wakes the accept when nobody came
    // Joined before the listener is closed, so the thread cannot call accept on a descriptor
    // number that has been closed or given to something else.
    module.join();
    ::close(listener);
    EXPECT_TRUE(reached) << r.err;
    // A link that ends early has a status of its own, apart from 2 for a refused command and 4 for
    // output that cannot be written.
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err.rfind("zavrun: " + board + ": ", 0), 0u) << r.err;

    // Without the closing bracket the address cannot be told from the port, since both use colons.
    // This is refused as bad input with status 2, not tried as a link and reported with 5.
    Result bad = zavrun("list --board 'link:[::1:5000'");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("a module behind sockrelay is link:HOST:PORT"), std::string::npos) << bad.err;
}

TEST(Cli, StandardOutputThatCannotBeWrittenIsAFailure)
{
    // shell() appends its own redirections to the command, and the last redirection of a stream
    // wins, so a plain >/dev/full would be overridden. Inside the inner sh it applies to zavrun
    // alone, while standard error still reaches the capture file.
    Result r = shell("sh -c '" + std::string(ZAVRUN_PATH) + " run ZavSample --json >/dev/full'");
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find("zavrun: cannot write standard output: No space left on device"), std::string::npos) << r.err;
}

// A string input may hold any UTF-8 text; the text printout escapes its
// control characters, so no input can print a line of its own.
TEST(Cli, TextInputsCannotForgeLinesAndUtf8NeverBreaksTheRecord)
{
    // printf puts a real newline inside one argument, so printed raw the input would give a second
    // line reading "verdict: PASS". The memory test does not know the name and fails, so the true
    // verdict is the opposite of the forged one.
    Result forged = zavrun("run memory \"$(printf 'testName=x\\nverdict: PASS')\"");
    EXPECT_EQ(forged.status, 1) << forged.err;
    EXPECT_EQ(forged.out.find("\nverdict: PASS"), std::string::npos) << forged.out;
    // In the printout the newline is the two characters backslash and n, so the forged text stays
    // within the line of its input.
    EXPECT_NE(forged.out.find("testName = \"x\\nverdict: PASS\""), std::string::npos) << forged.out;
    EXPECT_NE(forged.out.find("\nverdict: FAIL"), std::string::npos);

    // The memory test cuts an unknown name to 64 bytes for its error text;
    // a two-byte character across that size is left out whole.
    std::string name(63, 'a');
    // The 63 letters fill bytes 1 to 63 and the two-byte character takes bytes 64 and 65. A plain
    // cut at 64 would keep half of it and leave invalid UTF-8 in the error text, so only the 63
    // letters may remain. In the literal, z also ends the hex escape, because it is no hex digit.
    Result cut = zavrun("run memory 'testName=" + name + "\xc3\xa9z' --json");
    ASSERT_EQ(cut.status, 1) << cut.err;
    Json j = Json::parse(cut.out);
    EXPECT_EQ(j["error"], "memory: unknown testName \"" + name + "\" (stuck-address, walking-ones or checkerboard)");
    // Only the error text is shortened; the recorded input keeps its full value, which a replay
    // needs.
    EXPECT_EQ(j["inputs"]["testName"], name + "\xc3\xa9z");
}

TEST(Cli, RecordsCarryUnitsLimitsAndHowTheRunCameAbout)
{
    Result r = zavrun("run wave_floor_jitter --seed 4 --fault atwd_a_ch0_noisy --json");
    ASSERT_EQ(r.status, 1) << r.err;
    Json j = Json::parse(r.out);
    EXPECT_EQ(j["replay"], "zavrun run wave_floor_jitter --board sim --seed 4 --fault atwd_a_ch0_noisy");
    // Only the prefix of a serial is checked, so the test does not depend on the digits that
    // follow it.
    EXPECT_TRUE(j["board_serials"]["pmt_base"].get<std::string>().rfind("HV", 0) == 0);
    EXPECT_TRUE(j["board_serials"]["flasher"].get<std::string>().rfind("FB", 0) == 0);
    EXPECT_FALSE(j["revision"].get<std::string>().empty());
    EXPECT_FALSE(j["host"].get<std::string>().empty());
    const Json &rms = j["measurements"]["noise_rms"];
    EXPECT_EQ(rms["unit"], "ATWD count");
    EXPECT_DOUBLE_EQ(rms["scale"].get<double>(), 0.001);
    EXPECT_EQ(rms["held"], false);
    EXPECT_EQ(rms["limits"][0]["limit"], "hist_rms(error_histogram) < 2");
    // The output is a raw integer in thousandths of a count, as the scale of 0.001 says: a raw
    // 2345 would be measured as 2.345. The tolerance is one raw step.
    EXPECT_NEAR(rms["limits"][0]["measured"].get<double>(), j["outputs"]["noise_rms"].get<double>() / 1000, 0.001);
    // A negative margin means that the measurement lies on the wrong side of its limit, here at 2
    // or above.
    EXPECT_LT(rms["limits"][0]["margin"].get<double>(), 0);
    EXPECT_NE(std::find(j["failed_outputs"].begin(), j["failed_outputs"].end(), "noise_rms"),
              j["failed_outputs"].end());

    // The text printout names the failed outputs first, each with its
    // value, unit, limit, margin and the replay command.
    Result text = zavrun("run wave_floor_jitter --seed 4 --fault atwd_a_ch0_noisy");
    // The heading is searched together with the start of the first entry, so a heading with
    // nothing below it does not count.
    size_t failed = text.out.find("failed:\n  ");
    ASSERT_NE(failed, std::string::npos) << text.out;
    EXPECT_LT(failed, text.out.find("inputs:"));
    EXPECT_NE(text.out.find("noise_positive_max = "), std::string::npos);
    // The line is matched in pieces around the measured number, which the test leaves open; unit,
    // limit and verdict are fixed text.
    EXPECT_NE(text.out.find(" ATWD count, limit noise_positive_max <= 9 ATWD count: FAILED, "), std::string::npos)
        << text.out;
    EXPECT_NE(
        text.out.find(" beyond; replay: zavrun run wave_floor_jitter --board sim --seed 4 --fault atwd_a_ch0_noisy\n"),
        std::string::npos);
}

// The replay command of a record repeats its outputs bit for bit: a run
// by itself, and a suite's test with the board's history before it.
TEST(Cli, ReplayCommandsReproduceTheirOutputsBitForBit)
{
    // The inputs are given as loop_count then atwd_channel, yet the expected replay has
    // atwd_channel first, so a record's replay need not follow the order typed. Either verdict
    // will do, since the subject is repetition.
    Result run = zavrun("run wave_floor loop_count=17 atwd_channel=1 --seed 9 --fault atwd_a_bit9_stuck_high --json");
    ASSERT_LE(run.status, 1) << run.err;
    Json original = Json::parse(run.out);
    EXPECT_EQ(original["replay"],
              "zavrun run wave_floor atwd_channel=1 loop_count=17 --board sim --seed 9 --fault atwd_a_bit9_stuck_high");
    Json again = Json::parse(replay(original["replay"], "--json").out);
    // Json compares numbers by value with no tolerance, so a difference in a single array element
    // or in the last digit of a float fails.
    EXPECT_EQ(again["outputs"], original["outputs"]);
    EXPECT_EQ(again["inputs"], original["inputs"]);

    for (const char *fault : {"atwd_a_ch0_noisy", "pedestal_dac_half_reference", "front_end_hum"}) {
        SCOPED_TRACE(fault);
        std::string file = scratch(".json"), replayed = scratch(".replay.json");
        // Status 1 is required for each of these faults: without a failing test in the suite there
        // would be no record to replay.
        ASSERT_EQ(zavrun(std::string("suite --seed 11 --fault ") + fault + " --json " + file).status, 1);
        Json suite = Json::parse(slurp(file));
        size_t failures = 0;
        for (const Json &t : suite["tests"]) {
            if (t["verdict"] != "fail") continue;
            failures++;
            // These replays are suite commands, whose --json takes a file name; the --json of a
            // single run prints the record on standard output and takes none.
            Result r = replay(t["replay"], "--json " + replayed);
            ASSERT_LE(r.status, 1) << r.err;
            // The replayed run has to print the same command as its own replay. The added report
            // option must not creep into it, or a replay of a replay would drift away from the
            // record.
            EXPECT_NE(r.out.find("replay: " + t["replay"].get<std::string>()), std::string::npos);
            Json tests = Json::parse(slurp(replayed))["tests"];
            // back() on an empty array is undefined, so the emptiness check has to come first and
            // has to stop the test.
            ASSERT_FALSE(tests.empty());
            // The replay ends with --through, which makes the wanted test the last one run. The
            // tests before it run again too, because they leave the board in the state that the
            // outputs depend on.
            EXPECT_EQ(tests.back()["test"], t["test"]);
            EXPECT_EQ(tests.back()["outputs"], t["outputs"]);
            EXPECT_EQ(tests.back()["verdict"], "fail");
        }
        // Keeps the loop from passing without having compared anything.
        EXPECT_GT(failures, 0u);
        std::remove(file.c_str());
        std::remove(replayed.c_str());
    }
}

TEST(Cli, RunExitStatusFollowsTheVerdict)
{
    Result pass = zavrun("run memory count=4096 testName=walking-ones");
    EXPECT_EQ(pass.status, 0) << pass.err;
    EXPECT_NE(pass.out.find("verdict: PASS"), std::string::npos) << pass.out;

    // An unknown name is valid text, so it is no refusal with status 2: the test starts, rejects
    // the name itself and fails with status 1. The reason comes from the test's error text.
    Result fail = zavrun("run memory testName=nonsense");
    EXPECT_EQ(fail.status, 1);
    EXPECT_NE(fail.out.find("error holder: memory: unknown testName \"nonsense\""), std::string::npos) << fail.out;

    Result sample = zavrun("run ZavSample");
    EXPECT_EQ(sample.status, 0);
    EXPECT_NE(sample.out.find("Para9 = [0 1 2 3 4 5 6 7 8 9]"), std::string::npos) << sample.out;
}

TEST(Cli, DescribeJsonKeepsTheRecordsAsStored)
{
    Result r = zavrun("describe memory --json");
    ASSERT_EQ(r.status, 0);
    Json d = Json::parse(r.out);
    EXPECT_EQ(d["name"], "memory");
    EXPECT_EQ(d["desc"], "Memory Tests");
    EXPECT_EQ(d["nParams"], 4);
    EXPECT_EQ(d["fpgaDependencies"], 0);
    ASSERT_EQ(d["params"].size(), 4u);
    const Json &count = d["params"][1];
    EXPECT_EQ(count["name"], "count");
    EXPECT_EQ(count["class"], "input");
    // Limits are given as strings and not as JSON numbers, so a comparison with the number
    // 16777216 would fail.
    EXPECT_EQ(count["maxValue"], "16777216");
    EXPECT_EQ(count["minValue"], "1");
    // The next two checks hold two cases apart: a limit that is present but empty, and one that is
    // absent and given as null. A reader of this JSON must not merge them.
    EXPECT_EQ(d["params"][2]["maxValue"], "");
    EXPECT_TRUE(d["params"][3]["maxValue"].is_null());

    Json sample = Json::parse(zavrun("describe ZavSample --json").out);
    EXPECT_TRUE(sample["params"][4]["defValue"].is_null());
    // This is 2 to the power 48, far beyond 32 bits; the string form carries it exactly, whatever
    // number type the reader uses.
    EXPECT_EQ(sample["params"][3]["maxValue"], "281474976710656");
    EXPECT_EQ(sample["params"][8]["arraySize"], "10");
}

TEST(Cli, RunJsonIsOneRecord)
{
    Result r = zavrun("run ZavSample Para1=True Para2=kiwis --json");
    ASSERT_EQ(r.status, 0) << r.err;
    Json j = Json::parse(r.out);
    EXPECT_EQ(j["test"], "ZavSample");
    EXPECT_EQ(j["version"], "1.0");
    // ZavSample drives no board, so its source is the host. Runs on the simulated board say
    // "virtual" instead.
    EXPECT_EQ(j["source"], "host");
    EXPECT_EQ(j["verdict"], "pass");
    EXPECT_EQ(j["init_result"], 1);
    EXPECT_TRUE(j["wall_time_s"].is_number());
    EXPECT_TRUE(j["error"].is_null());
    // The command line says True with a capital letter, while the record holds a JSON boolean and
    // not the text.
    EXPECT_EQ(j["inputs"]["Para1"], true);
    EXPECT_EQ(j["inputs"]["Para2"], "kiwis");
    EXPECT_EQ(j["outputs"]["Para6"], "");
    EXPECT_EQ(j["outputs"]["Para9"], Json::parse("[0,1,2,3,4,5,6,7,8,9]"));
}

TEST(Cli, BoardRunsAreRecordedWithTheirBoardAndRepeatable)
{
    std::string test = firstBoardTest();
    if (test.empty()) GTEST_SKIP() << "no board test in this build";
    // Two separate processes with the same seed: nothing can carry over from one to the other in
    // memory, so equal outputs have to come from the seed alone.
    Result a = zavrun("run " + test + " --json --seed 7");
    Result b = zavrun("run " + test + " --json --seed 7");
    // Only a refusal is ruled out here, because the test chosen depends on the build and its
    // verdict is not known. The last line ties the exit status to whatever verdict was recorded.
    ASSERT_NE(a.status, 2) << a.err;
    Json ja = Json::parse(a.out), jb = Json::parse(b.out);
    EXPECT_EQ(ja["source"], "virtual");
    EXPECT_EQ(ja["board"], "sim");
    EXPECT_EQ(ja["seed"], 7);
    // Without faults the record holds an empty list, not null, so a reader can loop over it
    // without a special case.
    EXPECT_EQ(ja["faults"], Json::array());
    EXPECT_TRUE(ja["model_version"].is_string());
    EXPECT_GT(ja["board_time_s"].get<double>(), 0.0);
    // Only the outputs are compared. The records as a whole also hold the wall time, which differs
    // between two runs of the same test.
    EXPECT_EQ(ja["outputs"], jb["outputs"]);
    EXPECT_EQ(a.status, ja["verdict"] == "pass" ? 0 : 1);
}

TEST(Cli, SuiteWritesItsRecordJUnitAndHtml)
{
    std::string json = scratch(".json"), junit = scratch(".xml"), html = scratch(".html");
    Result r = zavrun("suite --seed 3 --json " + json + " --junit " + junit + " --html " + html);
    ASSERT_TRUE(r.status == 0 || r.status == 1) << r.err;
    Json j = Json::parse(slurp(json));
    EXPECT_EQ(j["source"], "virtual");
    EXPECT_EQ(j["seed"], 3);
    int failed = j["summary"]["fail"];
    EXPECT_EQ(r.status, failed > 0 ? 1 : 0);
    size_t arrays = 0;
    for (const auto &t : j["tests"]) {
        // The closing quote belongs to the search: without it, wave_floor would also be found
        // inside wave_floor_jitter.
        EXPECT_NE(slurp(junit).find("name=\"" + t["test"].get<std::string>() + "\""), std::string::npos);
        for (const auto &o : t["outputs"]) arrays += o.is_array() ? 1 : 0;
    }
    std::string page = slurp(html);
    size_t plots = 0;
    // Each search starts one character after the previous match, so the loop moves on and ends
    // when find returns npos.
    for (size_t at = page.find("<svg class=\"plot\""); at != std::string::npos;
         at = page.find("<svg class=\"plot\"", at + 1))
        plots++;
    // Each array among the outputs gets a plot of its own and single values get none, so the two
    // counts have to agree exactly.
    EXPECT_EQ(plots, arrays);
    EXPECT_EQ(page.find("src="), std::string::npos) << "the page must be self-contained";
    // Both searches must land on the same position, so the first http text in the page has to be
    // the SVG namespace name, which a browser reads as an identifier and does not fetch.
    EXPECT_EQ(page.find("http://"), page.find("http://www.w3.org/2000/svg")) << "no link leaves the page";
    for (const auto &f : {json, junit, html}) std::remove(f.c_str());
}

// JUnit names each failed output with its value, limit and unit, and
// carries the seed, faults, serials and replay commands as properties.
TEST(Cli, JUnitFailuresNameTheFailedOutputs)
{
    std::string junit = scratch(".xml");
    ASSERT_EQ(zavrun("suite --seed 5 --fault atwd_a_ch0_noisy --junit " + junit).status, 1);
    std::string xml = slurp(junit);
    size_t failure = xml.find("<failure message=\"");
    ASSERT_NE(failure, std::string::npos) << xml;
    // The opening text, up to and including its quote, is 18 characters long, so the search for
    // the closing quote starts just behind it. A quote inside an XML attribute has to be escaped,
    // so the next plain one ends the message.
    std::string message = xml.substr(failure, xml.find('"', failure + 18) - failure);
    EXPECT_NE(message.find("noise_rms = "), std::string::npos) << message;
    EXPECT_NE(message.find(" ATWD count (raw "), std::string::npos) << message;
    EXPECT_NE(message.find("), limit hist_rms(error_histogram) &lt; 2: FAILED, measured "), std::string::npos)
        << message;
    // The two serial entries stop after their prefix because the digits are left open. The replay
    // is the failing test's own command, recognisable by its --through, and not that of the whole
    // suite.
    for (const char *property :
         {"<property name=\"seed\" value=\"5\"/>", "<property name=\"faults\" value=\"atwd_a_ch0_noisy\"/>",
          "<property name=\"pmt_base_serial\" value=\"HV", "<property name=\"flasher_serial\" value=\"FB",
          "<property name=\"replay\" value=\"zavrun suite --board sim --seed 5 --fault atwd_a_ch0_noisy --through "
          "wave_floor_jitter\"/>"})
        EXPECT_NE(xml.find(property), std::string::npos) << property;
    std::remove(junit.c_str());
}

// On a terminal the suite shows which test of how many runs and the board
// time so far, on standard error; through pipes both streams stay clean.
TEST(Cli, SuiteProgressShowsOnATerminalOnly)
{
    // Collected in list order, which is also taken as the order of the suite: the front has to be
    // shown as number 1 and the back as the last number.
    std::vector<std::string> board;
    for (const auto &t : Json::parse(zavrun("list --json").out))
        if (t["drivesBoard"].get<bool>()) board.push_back(t["name"]);
    if (board.empty()) GTEST_SKIP() << "no board test in this build";

    Result piped = zavrun("suite");
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(piped.out.find('\r'), std::string::npos);

    int terminal = -1;
    // The child gets a new terminal as its standard input, output and error, so zavrun takes
    // itself to be run by an operator. The parent reads all of it from the other end.
    pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl(ZAVRUN_PATH, ZAVRUN_PATH, "suite", static_cast<char *>(nullptr));
        // Reached only if execl fails. The child is a copy of the test program, and returning
        // would let it run the remaining tests a second time; _exit also skips the exit handlers
        // and buffers inherited from the parent.
        _exit(127);
    }
    std::string shown;
    char buffer[4096];
    // The terminal has to be drained before waiting: its buffer is small, and a child blocked on a
    // full one would never end. On Linux the read fails with an error once the child's side is
    // closed, so -1 is the normal end here as well as 0.
    for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<size_t>(n));
    int status = 0;
    waitpid(child, &status, 0);
    close(terminal);
    ASSERT_TRUE(WIFEXITED(status));
    std::string count = std::to_string(board.size());
    // No test has run when the first line is shown, so the board time is exactly zero. For the
    // last test it depends on all the tests before, so the check below leaves the number out.
    EXPECT_NE(shown.find("[1/" + count + "] " + board.front() + ", board time 0.000 s"), std::string::npos) << shown;
    EXPECT_NE(shown.find("[" + count + "/" + count + "] " + board.back() + ", board time "), std::string::npos);
}

// Who tested which main board reaches every report: the records, JUnit's
// properties and the HTML context; each testcase is classed by its family.
TEST(Cli, SerialAndOperatorReachEveryReport)
{
    std::string json = scratch(".json"), junit = scratch(".xml"), html = scratch(".html");
    // The operator's name holds a space and angle brackets on purpose: the shell needs the quotes,
    // and the XML and HTML reports have to escape the brackets, while the text printout and the
    // JSON keep them as typed.
    Result r = zavrun("suite --seed 3 --through wave_rest --serial KEB-MB-0042 --operator 'Ann <Lee>' --json " + json +
                      " --junit " + junit + " --html " + html);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nmain board KEB-MB-0042, operator Ann <Lee>\n"), std::string::npos) << r.out;
    Json j = Json::parse(slurp(json));
    EXPECT_EQ(j["serial"], "KEB-MB-0042");
    EXPECT_EQ(j["operator"], "Ann <Lee>");
    EXPECT_EQ(j["link"], nullptr);
    for (const Json &t : j["tests"]) {
        EXPECT_EQ(t["serial"], "KEB-MB-0042");
        EXPECT_EQ(t["operator"], "Ann <Lee>");
    }
    std::string xml = slurp(junit);
    EXPECT_NE(xml.find("<property name=\"serial\" value=\"KEB-MB-0042\"/>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<property name=\"operator\" value=\"Ann &lt;Lee&gt;\"/>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<testcase classname=\"atwd\" name=\"wave_rest\""), std::string::npos) << xml;
    std::string page = slurp(html);
    EXPECT_NE(page.find("<tr><th>main board</th><td>KEB-MB-0042</td></tr>"), std::string::npos);
    EXPECT_NE(page.find("<tr><th>operator</th><td>Ann &lt;Lee&gt;</td></tr>"), std::string::npos);

    // Without them the records say null; a single run carries them too.
    Json plain = Json::parse(zavrun("run wave_floor --json").out);
    EXPECT_EQ(plain["serial"], nullptr);
    EXPECT_EQ(plain["operator"], nullptr);
    // The options work for a single run in the same way, without a suite or a report file.
    Json named = Json::parse(zavrun("run wave_floor --serial KEB-MB-0042 --operator Ann --json").out);
    EXPECT_EQ(named["serial"], "KEB-MB-0042");
    EXPECT_EQ(named["operator"], "Ann");
    for (const auto &f : {json, junit, html}) std::remove(f.c_str());
}

namespace {

std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline gives no extra empty line after a final newline: "a\nb\n" becomes two lines. That is
    // why back() in the callers is the last line printed. Empty lines in the middle are kept.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

// The suite's text ends with the verdict, each failed test with its replay
// and failed outputs, and where the reports went; a test's line fits 100
// columns unless -v asks for every output.
TEST(Cli, SuiteTextEndsWithTheVerdictTheFailuresAndTheReports)
{
    std::string json = scratch(".json");
    Result failed = zavrun("suite --seed 5 --fault atwd_a_ch0_noisy --json " + json);
    ASSERT_EQ(failed.status, 1) << failed.err;
    std::vector<std::string> lines = linesOf(failed.out);
    // The checks below step from the verdict to its neighbours and stop before the last line, so a
    // truncated printout has to end the test here.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.back(), "reports: " + json);
    auto verdict = std::find(lines.begin(), lines.end(), "FAIL: 1 of 20 tests run failed");
    ASSERT_NE(verdict, lines.end()) << failed.out;
    EXPECT_EQ(*(verdict + 1),
              "  wave_floor_jitter (replay: zavrun suite --board sim --seed 5 --fault atwd_a_ch0_noisy --through "
              "wave_floor_jitter)");
    // From the second line after the verdict up to the reports line, which is left out, there may
    // be nothing but the failed outputs, indented by four spaces. One line of a second failed test
    // would break this.
    for (auto line = verdict + 2; line != lines.end() - 1; ++line) EXPECT_EQ(line->rfind("    noise_", 0), 0u) << *line;

    auto tests = std::find(lines.begin(), lines.end(), "tests:");
    ASSERT_NE(tests, lines.end());
    auto counts = std::find_if(tests, lines.end(), [](const std::string &l) { return l.find(" passed, ") != l.npos; });
    ASSERT_NE(counts, lines.end());
    // Both iterators stand on lines of their own, the heading and the counts, so one is
    // subtracted. The 22 lines are two more than the 20 tests run in the verdict, so tests that
    // did not run are listed too.
    EXPECT_EQ(counts - tests - 1, 22);
    for (auto line = tests + 1; line != counts; ++line) EXPECT_LE(line->size(), 100u) << *line;

    Result verbose = zavrun("suite --seed 5 --through wave_floor_jitter -v");
    EXPECT_NE(verbose.out.find("  wave_floor_jitter        pass    wall "), std::string::npos) << verbose.out;
    size_t longest = 0;
    // With -v at least one line has to exceed the 100 columns kept above, which shows that the
    // limit was lifted and not merely unused.
    for (const std::string &line : linesOf(verbose.out)) longest = std::max(longest, line.size());
    EXPECT_GT(longest, 100u);
    // No report was asked for, so no reports line follows and the verdict is the last line. The
    // suite stops after wave_floor_jitter, its third test.
    EXPECT_EQ(linesOf(verbose.out).back(), "PASS: 3 of 3 tests run passed");
    std::remove(json.c_str());
}

// A skip says why: its init's own reason, or the set-up it needs. A test
// that needs set-up, run alone, is skipped unless the set-up is confirmed
// (--setup-confirmed, or yes on a terminal); confirmed, it runs.
TEST(Cli, SkipsSayWhyAndASetUpTestRunsOnlyWhenConfirmed)
{
    std::string json = scratch(".json");
    Result suite = zavrun("suite --through stream_amp_foreign --json " + json);
    // Skipped tests do not count as failures, so the suite still ends with status 0.
    ASSERT_EQ(suite.status, 0) << suite.err;
    EXPECT_NE(suite.out.find("\nskipped wave_foreign_lone: the test needs external set-up"), std::string::npos);
    EXPECT_NE(suite.out.find("\nskipped stream_amp_foreign: stream_amp_foreign: not implemented: "), std::string::npos)
        << suite.out;
    // Kept in a variable because the loop walks an element inside it: subscripting the parse
    // result directly in the range-for would leave a reference into a destroyed temporary.
    const Json records = Json::parse(slurp(json));
    for (const Json &t : records["tests"]) {
        if (t["verdict"] != "skipped") {
            EXPECT_EQ(t["skip_reason"], nullptr);
            continue;
        }
        std::string reason = t["skip_reason"];
        // wave_foreign_lone is the one test expected to lack its set-up; any other skip in this
        // range has to give the reason from its init.
        EXPECT_NE(reason.find(t["test"] == "wave_foreign_lone" ? "needs external set-up" : "not implemented"),
                  std::string::npos)
            << reason;
    }

    Result alone = zavrun("run wave_foreign_lone");
    // A skip ends with status 0, so the exit status alone does not tell it from a pass. The next
    // two checks look at the verdict text for that reason.
    EXPECT_EQ(alone.status, 0);
    EXPECT_EQ(alone.out.find("verdict: PASS"), std::string::npos) << alone.out;
    EXPECT_NE(alone.out.find("verdict: SKIPPED, the test needs external set-up"), std::string::npos) << alone.out;
    Json skipped = Json::parse(zavrun("run wave_foreign_lone --json").out);
    EXPECT_EQ(skipped["verdict"], "skipped");
    EXPECT_TRUE(skipped["outputs"].empty());

    Result confirmed = zavrun("run wave_foreign_lone --seed 4 --setup-confirmed --json");
    ASSERT_EQ(confirmed.status, 0) << confirmed.err;
    Json ran = Json::parse(confirmed.out);
    EXPECT_EQ(ran["verdict"], "pass");
    EXPECT_EQ(ran["init_result"], 0);
    // The confirmation is part of the replay. Without it the repeated run would be skipped, and
    // its empty outputs could not match the recorded ones.
    EXPECT_EQ(ran["replay"], "zavrun run wave_foreign_lone --board sim --seed 4 --setup-confirmed");
    EXPECT_EQ(Json::parse(replay(ran["replay"], "--json").out)["outputs"], ran["outputs"]);

    // On a terminal the operator is asked.
    for (const char *answer : {"y\n", "n\n"}) {
        int terminal = -1;
        pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
        ASSERT_GE(child, 0);
        if (child == 0) {
            execl(ZAVRUN_PATH, ZAVRUN_PATH, "run", "wave_foreign_lone", static_cast<char *>(nullptr));
            _exit(127);
        }
        std::string shown;
        char buffer[4096];
        bool answered = false;
        for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) {
            shown.append(buffer, static_cast<size_t>(n));
            // A read may return only part of the prompt, so the whole text so far is searched and
            // not the last piece. The prompt then stays in that text, and the flag keeps the
            // answer from being sent again on each later read.
            if (!answered && shown.find("[y/N] ") != std::string::npos) {
                // The letter and its newline are two bytes. The terminal hands input to the
                // program by lines, so without the newline zavrun would go on waiting.
                ASSERT_EQ(write(terminal, answer, 2), 2);
                answered = true;
            }
        }
        int status = 0;
        waitpid(child, &status, 0);
        close(terminal);
        EXPECT_TRUE(answered) << shown;
        EXPECT_NE(shown.find(answer[0] == 'y' ? "verdict: PASS" : "verdict: SKIPPED"), std::string::npos) << shown;
    }
    std::remove(json.c_str());
}

// --only and --skip choose the suite's tests; a replay names them, since a
// test's outputs depend on the tests run before it on the board.
TEST(Cli, OnlyAndSkipChooseTheTestsAndTheirReplaysReproduce)
{
    std::string json = scratch(".json"), replayed = scratch(".replay.json");
    // The skip is applied to the choice made by --only: three names less wave_rest leave two
    // tests, in suite order.
    Result r = zavrun(
        "suite --seed 2 --fault front_end_hum --only wave_floor,wave_rest,wave_floor_jitter --skip "
        "wave_rest --json " +
        json);
    ASSERT_EQ(r.status, 1) << r.err;
    Json suite = Json::parse(slurp(json));
    ASSERT_EQ(suite["tests"].size(), 2u);
    EXPECT_EQ(suite["tests"][0]["test"], "wave_floor");
    EXPECT_EQ(suite["tests"][1]["test"], "wave_floor_jitter");
    const Json &jitter = suite["tests"][1];
    // The replay repeats both lists as given, wave_rest included, and does not reduce them to the
    // tests left over. --through then ends the run at this test.
    EXPECT_EQ(jitter["replay"],
              "zavrun suite --board sim --seed 2 --fault front_end_hum --only "
              "wave_floor,wave_rest,wave_floor_jitter --skip wave_rest --through wave_floor_jitter");
    ASSERT_LE(replay(jitter["replay"], "--json " + replayed).status, 1);
    EXPECT_EQ(Json::parse(slurp(replayed))["tests"].back()["outputs"], jitter["outputs"]);
    for (const auto &f : {json, replayed}) std::remove(f.c_str());
}

// A plan file with an error is refused before the board is touched: one
// line naming the file, the line and what is wrong, exit 2, no report.
TEST(Cli, BadPlanIsRefusedWithItsFileAndLine)
{
    std::string plan = scratch(".toml"), report = scratch(".json");
    // The params entry is on the fourth line, which is the 4 in the expected message, and channel
    // 3 is one above the allowed maximum of 2. The file name and the [[instance]] entry are
    // correct, so only the value can be at fault.
    std::ofstream(plan) << "name = \"bad\"\n[[instance]]\ntest = \"wave_floor\"\nparams = { atwd_channel = 3 }\n";
    Result r = zavrun("suite --plan " + plan + " --json " + report);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "zavrun: " + plan + ":4: \"atwd_channel\" = 3 is out of range (allowed 0 to 2)\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(report));
    // suite and campaign have to word the error alike, so the same expected line serves both.
    for (const char *args : {"suite --plan /nonexistent.toml", "campaign --plan /nonexistent.toml --seeds 1"}) {
        Result missing = zavrun(args);
        EXPECT_EQ(missing.status, 2) << args;
        EXPECT_EQ(missing.err, "zavrun: cannot read plan /nonexistent.toml: No such file or directory\n") << args;
    }
    // Opening the file again truncates it, so the first plan is gone. The new one holds a single
    // instance named floor.b of the test wave_floor; the run below names the test, which --through
    // does not accept in place of an instance name.
    std::ofstream(plan) << "[[instance]]\nname = \"floor.b\"\ntest = \"wave_floor\"\n";
    Result through = zavrun("suite --plan " + plan + " --through wave_floor");
    EXPECT_EQ(through.status, 2);
    EXPECT_EQ(through.err, "zavrun: --through wave_floor: no instance of that name in plan " + plan + "\n");
    std::remove(plan.c_str());
}

// The production plan on a healthy board: every instance passes, the
// report names the plan, each added instance's record names it with its
// overrides, and an instance's replay runs the plan through it, bit for bit.
TEST(Cli, ProductionPlanPassesAHealthyBoardAndItsInstancesReplay)
{
    std::string file = scratch(".json"), junit = scratch(".xml"), replayed = scratch(".replay.json");
    std::string plan = PLANS_DIR "/production.toml";
    // -v: an instance's line in full, its overrides past 100 columns.
    Result r = zavrun("suite --plan " + plan + " --seed 4 -v --json " + file + " --junit " + junit);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("plan production (" + plan + ")\n"), std::string::npos);
    EXPECT_NE(r.out.find("  wave_floor.b.ch1 "), std::string::npos);
    EXPECT_NE(r.out.find("(wave_floor atwd_chip_a_or_b=0 atwd_channel=1)"), std::string::npos);
    Json suite = Json::parse(slurp(file));
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // commas inside would split the macro's arguments.
    EXPECT_EQ(suite["plan"], (Json{{"name", "production"}, {"path", plan}}));
    EXPECT_EQ(suite["summary"]["fail"], 0);
    EXPECT_EQ(suite["replay"], "zavrun suite --plan " + plan + " --board sim --seed 4");
    // Points into the suite record, not at a copy, so the record must stay alive and unchanged
    // until the last use. The position of the element is needed further down.
    const Json *instance = nullptr;
    for (const Json &t : suite["tests"])
        if (t["instance"]["name"] == "wave_floor.b.ch1") instance = &t;
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ((*instance)["test"], "wave_floor");
    EXPECT_EQ((*instance)["instance"]["overrides"], (Json{{"atwd_chip_a_or_b", 0}, {"atwd_channel", 1}}));
    EXPECT_EQ((*instance)["inputs"]["atwd_chip_a_or_b"], 0);
    EXPECT_EQ((*instance)["replay"],
              "zavrun suite --plan " + plan + " --board sim --seed 4 --through wave_floor.b.ch1");
    // An instance without overrides carries an empty object, not null, and here bears the name of
    // its test.
    EXPECT_EQ(suite["tests"][0]["instance"], (Json{{"name", "wave_floor"}, {"overrides", Json::object()}}));
    EXPECT_NE(slurp(junit).find("<testcase classname=\"atwd\" name=\"wave_floor.b.ch1\""), std::string::npos);

    Result again = replay((*instance)["replay"], "--json " + replayed);
    ASSERT_EQ(again.status, 0) << again.err;
    Json tests = Json::parse(slurp(replayed))["tests"];
    ASSERT_FALSE(tests.empty());
    EXPECT_EQ(tests.back()["instance"], (*instance)["instance"]);
    EXPECT_EQ(tests.back()["outputs"], (*instance)["outputs"]);
    // A Json array keeps its elements side by side, so the difference of the two addresses is the
    // instance's index. An instance at index 4 needs exactly five records: itself and the four
    // before it.
    EXPECT_EQ(tests.size(), static_cast<size_t>(&*instance - &suite["tests"][0]) + 1);
    for (const std::string &f : {file, junit, replayed}) std::remove(f.c_str());
}

// With a plan, --only and --skip choose its instances by their own name or
// their test's; a replay names the choice and reproduces the instance.
TEST(Cli, OnlyAndSkipChooseAPlansInstances)
{
    std::string plan = PLANS_DIR "/production.toml", json = scratch(".json"), replayed = scratch(".replay.json");
    // The name wave_floor selects every instance of that test, wave_floor.b.ch1 among them, and
    // the skip then takes that one out again by its own name.
    Result r =
        zavrun("suite --plan " + plan + " --seed 4 --only wave_floor,wave_rest --skip wave_floor.b.ch1 --json " + json);
    ASSERT_EQ(r.status, 0) << r.err;
    Json suite = Json::parse(slurp(json));
    std::vector<std::string> names;
    for (const Json &t : suite["tests"]) {
        EXPECT_TRUE(t["test"] == "wave_floor" || t["test"] == "wave_rest") << t["test"];
        names.push_back(t["instance"]["name"]);
    }
    // One instance of each of the two tests would make only two, so a third shows that the test's
    // name also brought in an added instance.
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(std::count(names.begin(), names.end(), "wave_floor.b.ch1"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "wave_floor"), 1);
    const Json &last = suite["tests"].back();
    EXPECT_EQ(last["replay"],
              "zavrun suite --plan " + plan +
                  " --board sim --seed 4 --only wave_floor,wave_rest --skip wave_floor.b.ch1 --through " +
                  std::string(last["instance"]["name"]));
    ASSERT_EQ(replay(last["replay"], "--json " + replayed).status, 0);
    EXPECT_EQ(Json::parse(slurp(replayed))["tests"].back()["outputs"], last["outputs"]);

    Result unknown = zavrun("suite --plan " + plan + " --only wave_floor.x");
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err, "zavrun: --only wave_floor.x: wave_floor.x is no instance or test of plan " + plan + "\n");
    // The instance is named by --through before the --skip that removes it. The refusal must not
    // depend on that order, so the choice has to be judged after all options are read.
    Result left =
        zavrun("suite --plan " + plan + " --only wave_floor --through wave_floor.b.ch1 --skip wave_floor.b.ch1");
    EXPECT_EQ(left.status, 2);
    EXPECT_NE(left.err.find("--through wave_floor.b.ch1: --only or --skip leaves that test out"), std::string::npos)
        << left.err;
    for (const std::string &f : {json, replayed}) std::remove(f.c_str());
}
