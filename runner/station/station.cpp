// The live station page: an embedded HTTP server (cpp-httplib) that starts
// a plan's suite on the virtual board or a board behind a link in a thread
// of its own, streams each instance's progress as server-sent events,
// stores the run and shows the board's history, the station's yield and
// each limit's margins from the store.
#include "station.h"

#include "execute.h"
#include "link_runs.h"
#include "measurements.h"
#include "params.h"
#include "runs.h"

#include <httplib.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace zavrun {

namespace {

using zavlimits::numberText;

// What serveStation has checked before a Station exists: the token is "" or at least 16
// characters, and "" goes only with a loopback address. No two plans share a name, since start()
// looks a plan up by name.
struct StationOptions {
    std::string address;
    int port = 0;
    std::string token;        // "" when none is needed
    std::vector<Plan> plans;  // the plans the page offers, named apart
};

// One board's run as the browser follows it: the events so far, replayed
// whole to every page that listens, so a page that (re)connects late misses
// nothing.
struct Job {
    std::string board;  // what it runs on: "sim" or "link:HOST:PORT"
    std::string plan;
    // Each entry is a whole server-sent message, ready to write as it stands. The last one of a
    // finished run is "verdict" or "broken"; those before it are "test".
    std::vector<std::string> events;  // "event: ...\ndata: ...\n\n"
    // Set by emit() under the same lock as the last event, so whoever sees it true also finds the
    // complete list. A finished Job is not reopened: the board's next run gets a new one.
    bool done = false;
};

// The state shared between request handlers and suite threads. jobsMutex_ guards the jobs, their
// events and runs_, storeMutex_ guards the store, and no method holds both at once; keep it so, or
// agree on one order, to rule out a deadlock.
class Station {
public:
    Station(const StationOptions &options, ResultsSink sink) : options_(options), sink_(std::move(sink)) {}

    ~Station()
    {
        // Waits for suites still running, which use this object's store, jobs and plans.
        // Destroying a std::thread that is still joinable would also end the program through
        // std::terminate.
        for (std::thread &t : runs_) t.join();
    }

    void route(httplib::Server &server);

private:
    std::string page(const std::string &title, const std::string &body) const;
    void start(const httplib::Request &request, httplib::Response &response);
    void live(const httplib::Request &request, httplib::Response &response);
    void events(const httplib::Request &request, httplib::Response &response);
    void result(const httplib::Request &request, httplib::Response &response);
    void report(const httplib::Request &request, httplib::Response &response);
    void board(const httplib::Request &request, httplib::Response &response);
    void home(const httplib::Request &request, httplib::Response &response);
    std::string marginTrends();
    void execute(BoardOptions board, const Plan &plan);
    void emit(const std::string &serial, const std::string &event, const std::string &data);

    // A copy, left unchanged after construction: running suites hold references into its plans,
    // and handlers read it without a lock.
    StationOptions options_;
    std::mutex storeMutex_;  // the store's connection serves one thread at a time
    // Its store is used under storeMutex_. The station name beside it does not change, so page()
    // reads it without the lock.
    ResultsSink sink_;
    std::mutex jobsMutex_;
    std::condition_variable jobsChanged_;
    // Shared pointers, because a page that still listens to a finished run keeps that Job alive
    // after start() has put a new one in its place.
    std::map<std::string, std::shared_ptr<Job>> jobs_;  // by serial: the latest run of each board
    // Appended to under jobsMutex_ in start() and joined in the destructor, so a run does not
    // depend on the request that began it.
    std::vector<std::thread> runs_;
};

// The class names PASS and FAIL are the very strings verdictOf returns, which the pages put into
// class attributes; rename them in both places or the colours go.
const char *kStyle =
    "<style>body{font-family:sans-serif;margin:2em}table{border-collapse:collapse}"
    "td,th{border:1px solid #999;padding:.2em .5em}.PASS{background:#9e9}.FAIL{background:#e99}"
    ".banner{font-size:2em;padding:.3em}#margins{font-size:.85em}#margins td{max-width:22em}</style>";

// The margin trends cover this many of the station's newest suites.
constexpr size_t kTrendRuns = 10;
constexpr double kSparkWidthPx = 120;
constexpr double kSparkHeightPx = 24;

// Gives void so that a handler can refuse and leave in one statement, "return refuse(...)".
void refuse(httplib::Response &response, int status, const std::string &message)
{
    response.status = status;
    response.set_content(message + "\n", "text/plain; charset=utf-8");
}

// The day in UTC, as YYYY-MM-DD, which home() uses as a prefix of started_at. gmtime_r fills a
// local tm, where gmtime would share one between request threads. The text takes 10 characters and
// its terminator, within the 16.
std::string today()
{
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
    return text;
}

// Only failures count: skipped tests leave a run at PASS. The result doubles as a CSS class in
// kStyle and as the first word of the "verdict" event.
std::string verdictOf(int64_t failed)
{
    return failed == 0 ? "PASS" : "FAIL";
}

// For columns that may be NULL, such as a run's serial, operator or link, so that asText is called
// only on a value that is there.
std::string textOrEmpty(const sql::Value &value)
{
    return sql::isNull(value) ? "" : sql::asText(value);
}

// What a run was on, for a page: "the virtual board" or the link.
std::string boardShown(const std::string &board)
{
    return board == "sim" ? "the virtual board" : board;
}

// One limit's margins over the station's newest suites, oldest first.
struct Trend {
    std::string instance, output, limit;
    std::optional<zavlimits::Unit> unit;  // where the limit compares the output itself
    // Parallel to `runs`: margins[i] was measured in run runs[i]. marginTrends adds to both
    // together and gives every new Trend its first margin at once, so neither is empty when the
    // page is drawn.
    std::vector<double> margins;
    std::vector<int64_t> runs;
};

// A margin on the output itself is scaled into the unit shown: with a scale of 1000, a margin of
// 0.012 goes to numberText as 12. Other limits have no unit here and show the bare number.
std::string marginShown(const Trend &trend, double margin)
{
    return trend.unit ? numberText(margin * trend.unit->scale) : numberText(margin);
}

// One decimal is enough for SVG coordinates and keeps the markup short.
std::string pixels(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// The margins as a line over a dashed zero line, the newest marked.
std::string sparkline(const std::vector<double> &margins)
{
    // Needs at least one margin: on an empty vector both iterators would be end() and must not be
    // dereferenced.
    auto [least, most] = std::minmax_element(margins.begin(), margins.end());
    // The range is stretched to take in 0, so the dashed line is inside the picture even when
    // every margin lies on one side of it.
    double low = std::min(0.0, *least), span = std::max(0.0, *most) - low;
    // SVG's y grows downwards, hence the subtraction, and 2 pixels stay free at top and bottom for
    // the marker's radius. For margins 1 and 3, low is 0 and span 3, so y(3) is 2, y(1) is 15.3
    // and y(0) is 22. When every margin is 0 the span is 0, and the guard puts the line at 22
    // instead of dividing by it.
    auto y = [&](double m) { return kSparkHeightPx - 2 - (span > 0 ? (m - low) / span : 0) * (kSparkHeightPx - 4); };
    auto x = [&](size_t i) {
        // Spreads the points evenly from 0 to 120: three margins land at 0, 60 and 120. A single
        // one goes to the middle, as size() - 1 would be a division by 0.
        return margins.size() == 1 ? kSparkWidthPx / 2 : static_cast<double>(i) * kSparkWidthPx / (margins.size() - 1);
    };
    std::string points;
    for (size_t i = 0; i < margins.size(); i++) points += pixels(x(i)) + "," + pixels(y(margins[i])) + " ";
    return "<svg width=\"" + pixels(kSparkWidthPx) + "\" height=\"" + pixels(kSparkHeightPx) +
           "\"><line x1=\"0\" x2=\"" + pixels(kSparkWidthPx) + "\" y1=\"" + pixels(y(0)) + "\" y2=\"" + pixels(y(0)) +
           "\" stroke=\"#c00\" stroke-dasharray=\"3\"/><polyline fill=\"none\" stroke=\"#036\" points=\"" + points +
           "\"/><circle r=\"2\" fill=\"#036\" cx=\"" + pixels(x(margins.size() - 1)) + "\" cy=\"" +
           pixels(y(margins.back())) + "\"/></svg>";
}

}  // namespace

// Escapes the title but inserts `body` as markup, so callers must pass every stored or typed text
// in it through escapeMarkup first.
std::string Station::page(const std::string &title, const std::string &body) const
{
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + escapeMarkup(title) + "</title>" + kStyle +
           "</head><body><p><a href=\"/\">station " + escapeMarkup(sink_.station) + "</a></p><h1>" +
           escapeMarkup(title) + "</h1>" + body + "</body></html>";
}

// Builds the start form from the plans and known faults, which need no lock, then takes the
// store's lock once for the yield, the latest runs and the margin trends.
void Station::home(const httplib::Request &, httplib::Response &response)
{
    std::string plans;
    for (const Plan &p : options_.plans)
        plans += "<option value=\"" + escapeMarkup(p.name) + "\">" + escapeMarkup(p.name) + " (" +
                 std::to_string(p.instances.size()) + " tests): " + escapeMarkup(p.description) + "</option>";
    std::string profiles = "<option value=\"healthy\">healthy</option>";
    for (const std::string &f : knownFaults())
        profiles += "<option value=\"" + escapeMarkup(f) + "\">" + escapeMarkup(f) + "</option>";
    std::string body =
        "<form method=\"post\" action=\"/start\"><p>"
        "<label>Board serial <input name=\"serial\" id=\"serial\"></label> "
        "<label>Operator <input name=\"operator\" id=\"operator\"></label></p><p>"
        "<label>Plan <select name=\"plan\" id=\"plan\">" +
        plans +
        "</select></label></p><p>"
        "<label>Board <input name=\"board\" id=\"board\" value=\"sim\" size=\"24\"></label> "
        "(sim, the virtual board, or link:HOST:PORT, a module behind sockrelay) "
        "<label>Fault profile <select name=\"profile\" id=\"profile\">" +
        profiles + "</select></label> <button id=\"start\">Start</button></p></form>";
    // Held to the end of the method, over the call of marginTrends() too, which relies on it.
    std::lock_guard lock(storeMutex_);
    // SUM over no rows is NULL, so COALESCE turns it into 0 for asInt on a day without suites.
    std::vector<sql::Row> yield = sink_.store->db().query(
        "SELECT COUNT(*), COALESCE(SUM(CASE WHEN n_fail = 0 THEN 1 ELSE 0 END), 0) FROM runs"
        " WHERE kind = 'suite' AND started_at LIKE $1",
        {today() + "%"});
    int64_t runs = sql::asInt(yield[0][0]), passed = sql::asInt(yield[0][1]);
    // Whole-number division rounds down: 2 of 3 passed shows 66 %. Without runs the percentage is
    // left out, which also avoids dividing by 0.
    body += "<h2>Today</h2><p id=\"yield\">" + std::to_string(passed) + " of " + std::to_string(runs) +
            " suites passed" + (runs ? " (" + std::to_string(passed * 100 / runs) + " % yield)" : std::string()) +
            "</p>";
    body +=
        "<h2>Latest runs</h2><table id=\"runs\"><tr><th>run</th><th>started</th><th>board</th><th>operator</th>"
        "<th>plan</th><th>verdict</th></tr>";
    for (const sql::Row &row :
         sink_.store->db().query("SELECT id, started_at, serial, operator_name, plan, n_fail FROM runs"
                                 " WHERE kind = 'suite' ORDER BY id DESC LIMIT 20")) {
        std::string serial = textOrEmpty(row[2]);
        std::string verdict = verdictOf(sql::asInt(row[5]));
        body += "<tr><td><a href=\"/runs/" + std::to_string(sql::asInt(row[0])) + "\">" +
                std::to_string(sql::asInt(row[0])) + "</a></td><td>" + escapeMarkup(sql::asText(row[1])) +
                "</td><td><a href=\"/boards/" + escapeMarkup(serial) + "\">" + escapeMarkup(serial) + "</a></td><td>" +
                escapeMarkup(textOrEmpty(row[3])) + "</td><td>" + escapeMarkup(textOrEmpty(row[4])) +
                "</td><td class=\"" + verdict + "\">" + verdict + "</td></tr>";
    }
    body += "</table>" + marginTrends();
    response.set_content(page("Station", body), "text/html; charset=utf-8");
}

// Each limit of the station's newest suites (by instance, output and limit)
// with its margin in each, oldest first: a limit drifting towards 0 shows
// before it fails a board.
std::string Station::marginTrends()
{
    std::vector<Trend> trends;
    std::map<std::string, size_t> byKey;
    // Descending order with a limit picks the newest suites; the loop below walks the rows
    // backwards to get them oldest first.
    std::vector<sql::Row> ids =
        sink_.store->db().query("SELECT id FROM runs WHERE kind = 'suite' AND station = $1 ORDER BY id DESC LIMIT $2",
                                {sink_.station, static_cast<int64_t>(kTrendRuns)});
    for (auto row = ids.rbegin(); row != ids.rend(); ++row) {
        StoredRun run = sink_.store->loadRun(sql::asInt((*row)[0]));
        for (const Record &r : run.records)
            for (const Measurement &m : r.measurements)
                for (const LimitResult &l : m.limits) {
                    // An infinite or NaN margin would spoil the sparkline's range and its
                    // coordinates, so it is left out like a missing one. The trend then closes up:
                    // its points are the margins found, with no gap for a suite that had none.
                    if (!l.outcome.margin || !std::isfinite(*l.outcome.margin)) continue;
                    // The line breaks keep the three parts apart, so that "ab" with "c" does not
                    // make the same key as "a" with "bc".
                    std::string key = instanceName(r) + '\n' + m.output + '\n' + l.text;
                    // Offers the index the next Trend will have. A new key keeps it, and the push
                    // below makes it valid; a known key ignores the offer and returns its old
                    // index. The first key gets 0, the second 1, and the first one seen again
                    // still gives 0. Indices are kept because push_back may move the elements.
                    auto [at, fresh] = byKey.emplace(key, trends.size());
                    if (fresh)
                        trends.push_back(
                            {instanceName(r), m.output, l.text, l.onOutput ? m.unit : std::nullopt, {}, {}});
                    trends[at->second].margins.push_back(*l.outcome.margin);
                    trends[at->second].runs.push_back(run.id);
                }
    }
    if (trends.empty()) return "";
    // Names the number of suites found, which is below kTrendRuns while the station has run fewer.
    std::string body = "<h2>Margins</h2><p>Each limit's margin (positive inside) over this station's last " +
                       std::to_string(ids.size()) +
                       " suites, oldest first; the dashed line is 0.</p><table id=\"margins\"><tr><th>test, output</th>"
                       "<th>limit</th><th>trend</th><th>margins</th><th>least</th></tr>";
    for (const Trend &t : trends) {
        std::string recent;
        for (size_t i = 0; i < t.margins.size(); i++)
            recent += std::string(i ? " " : "") + "<span title=\"run " + std::to_string(t.runs[i]) + "\">" +
                      marginShown(t, t.margins[i]) + "</span>";
        std::string unit = t.unit ? " " + escapeMarkup(t.unit->unit) : "";
        // The worst margin colours the cell, so one bad suite stays visible among good ones.
        // Exactly 0 is coloured FAIL, because only a margin above 0 counts as inside here.
        double least = *std::min_element(t.margins.begin(), t.margins.end());
        body += "<tr data-test=\"" + escapeMarkup(t.instance) + "\" data-output=\"" + escapeMarkup(t.output) +
                "\"><td>" + escapeMarkup(t.instance) + "<br>" + escapeMarkup(t.output) + "</td><td>" +
                escapeMarkup(t.limit) + "</td><td>" + sparkline(t.margins) + "</td><td class=\"recent\">" + recent +
                unit + "</td><td class=\"least " + (least > 0 ? "PASS" : "FAIL") + "\">" + marginShown(t, least) +
                unit + "</td></tr>";
    }
    return body + "</table>";
}

// Checks every field before touching jobs_, so a refused request leaves nothing behind. Bad input
// answers 400 and a busy board 409; otherwise the suite starts in its own thread and the browser
// is sent to the live page.
void Station::start(const httplib::Request &request, httplib::Response &response)
{
    BoardOptions board;
    try {
        board.serial = parseSerial(request.get_param_value("serial"));
        board.operatorName = parseOperator(request.get_param_value("operator"));
    } catch (const BadInput &e) {
        return refuse(response, 400, e.what());
    }
    try {
        board.board = parseBoard(request.get_param_value("board"));
    } catch (const BadInput &e) {
        return refuse(response, 400, e.what());
    }
    std::string planName = request.get_param_value("plan");
    auto plan =
        std::find_if(options_.plans.begin(), options_.plans.end(), [&](const Plan &p) { return p.name == planName; });
    if (plan == options_.plans.end()) {
        std::string names;
        for (const Plan &p : options_.plans) names += (names.empty() ? "" : ", ") + p.name;
        return refuse(response, 400,
                      "unknown plan \"" + printable(planName) + "\" (this station's plans: " + names + ")");
    }
    std::string profile = request.get_param_value("profile");
    // "healthy" leaves board.faults empty. A request without the field reads as "", which is not
    // taken for healthy but looked up among the known profiles like any other name.
    if (profile != "healthy") {
        std::vector<std::string> known = knownFaults();
        if (std::find(known.begin(), known.end(), profile) == known.end())
            return refuse(response, 400, "unknown fault profile \"" + printable(profile) + "\"");
        board.faults = {profile};
    }
    {
        // One suite at a time on a board: on the main board the serial
        // names, and on what runs it (the one virtual board, or a link).
        std::lock_guard lock(jobsMutex_);
        // The checks and the new entry share one lock, so of two requests for the same board sent
        // at once, the second finds the first one's Job. A finished Job of this serial does not
        // block and is replaced.
        auto running = jobs_.find(board.serial);
        if (running != jobs_.end() && !running->second->done)
            return refuse(response, 409, "board " + board.serial + " is already running a suite: wait for its verdict");
        // Catches another serial on the same board: while serial A runs on "sim", a start of
        // serial B on "sim" is refused, but B on a link may go ahead.
        for (const auto &[serial, job] : jobs_)
            if (!job->done && job->board == board.board)
                return refuse(
                    response, 409,
                    boardShown(board.board) + " is running the suite of board " + serial + ": wait for its verdict");
        // Entered before the thread exists, because the run's emit() calls look the Job up by
        // serial.
        jobs_[board.serial] = std::make_shared<Job>(Job{board.board, plan->name, {}, false});
        // `board` is copied, as this frame ends long before the suite does. The plan goes by
        // reference: it lives in options_, which stays unchanged and outlives the thread through
        // the join in the destructor.
        runs_.emplace_back([this, board, &p = *plan] { execute(board, p); });
    }
    // 303 makes the browser fetch the live page with GET, so reloading that page does not post the
    // form again.
    response.set_redirect("/live/" + board.serial, 303);
}

// Adds one event to the board's current Job and wakes the listening pages. Any event but "test"
// ends the Job, so a new kind of progress event needs its own exception here.
void Station::emit(const std::string &serial, const std::string &event, const std::string &data)
{
    std::lock_guard lock(jobsMutex_);
    std::shared_ptr<Job> &job = jobs_[serial];
    std::string line = data;  // an event's data is one line
    // A line break inside the data would end the field early, and an empty line would end the
    // whole message; both become spaces.
    std::replace(line.begin(), line.end(), '\n', ' ');
    job->events.push_back("event: " + event + "\ndata: " + line + "\n\n");
    if (event != "test") job->done = true;
    // All pages wait on one condition variable, whichever board they follow, so all must wake;
    // those with nothing new go back to waiting.
    jobsChanged_.notify_all();
}

// The run, whatever becomes of the pages that watch it: it is stored when it
// ends, and its verdict is the last event. A link that does not answer, or
// breaks off, ends it with nothing stored.
void Station::execute(BoardOptions board, const Plan &plan)
{
    // No exception may leave a thread's function, or std::terminate takes the whole station down.
    // Each one becomes the "broken" event, which also marks the Job done and so frees the board.
    try {
        // Test 3 of 12 is sent as "3/12 " and the test's name, which the live page appends to its
        // list as it is.
        Progress progress = [&](size_t n, size_t count, const std::string &test, double) {
            emit(board.serial, "test", std::to_string(n) + "/" + std::to_string(count) + " " + test);
        };
        // Set up inside the try, so a link that throws here ends as "broken" like one that fails
        // during the suite.
        std::unique_ptr<LinkBoard> link = isLinkBoard(board.board) ? std::make_unique<LinkBoard>(board.board) : nullptr;
        SuiteReport suite = link ? link->runSuite(board, plan, {}, progress) : runSuite(board, plan, {}, progress);
        int64_t id = 0;
        {
            // Locked for saving only, not while the suite runs, so pages can read the store
            // meanwhile. It is released before emit() takes the jobs' lock.
            std::lock_guard lock(storeMutex_);
            id = sink_.store->saveSuite(suite, sink_.station);
        }
        // Sent after saving, since it carries the new run's id: from "PASS 12" the live page takes
        // the second word and opens /runs/12, which must exist by then.
        emit(board.serial, "verdict", verdictOf(countsOf(suite).fail) + " " + std::to_string(id));
    } catch (const std::exception &e) {
        // Nothing was stored (a run is written in one transaction): the
        // page says why, and the board may start again.
        emit(board.serial, "broken", std::string("the suite was not run to its end or not stored: ") + e.what());
    }
}

// The page itself holds no progress: its script opens /events/ for the serial and fills the list
// from there. The script closes the source on the last event, because an EventSource reconnects by
// itself when a stream ends and would be sent everything again.
void Station::live(const httplib::Request &request, httplib::Response &response)
{
    std::string serial = request.matches[1];
    std::string on;
    {
        // Copies what the page needs into `on` and lets the lock go before the markup is built.
        std::lock_guard lock(jobsMutex_);
        auto job = jobs_.find(serial);
        if (job == jobs_.end())
            return refuse(response, 404, "no run of board " + printable(serial) + " on this station");
        on = "plan " + job->second->plan + " on " + boardShown(job->second->board);
    }
    std::string body = "<p>Board <b>" + escapeMarkup(serial) + "</b>, " + escapeMarkup(on) +
                       "</p><p id=\"state\">running</p><ol id=\"progress\"></ol><script>"
                       "const source = new EventSource('/events/" +
                       escapeMarkup(serial) +
                       "');"
                       "source.addEventListener('test', e => {"
                       " const li = document.createElement('li'); li.textContent = e.data;"
                       " document.getElementById('progress').appendChild(li); });"
                       "source.addEventListener('verdict', e => { source.close();"
                       " location.href = '/runs/' + e.data.split(' ')[1]; });"
                       "source.addEventListener('broken', e => { source.close();"
                       " document.getElementById('state').textContent = e.data; });"
                       "</script>";
    response.set_content(page("Suite running", body), "text/html; charset=utf-8");
}

void Station::events(const httplib::Request &request, httplib::Response &response)
{
    std::shared_ptr<Job> job;
    {
        std::lock_guard lock(jobsMutex_);
        auto found = jobs_.find(request.matches[1]);
        if (found == jobs_.end()) return refuse(response, 404, "no run of that board on this station");
        // Keeps this run's Job for the whole stream, so a later run of the same board does not mix
        // its events into it.
        job = found->second;
    }
    // This page's own position in the list, starting at 0 so that earlier events are replayed. It
    // sits behind a shared_ptr because the server calls the provider repeatedly and the count must
    // last from call to call.
    auto sent = std::make_shared<size_t>(0);
    response.set_chunked_content_provider("text/event-stream", [this, job, sent](size_t, httplib::DataSink &sink) {
        std::unique_lock lock(jobsMutex_);
        // Sleeps until there is something to send or the run is over. Testing `done` as well lets
        // a call with nothing left to send go on and close the stream.
        jobsChanged_.wait(lock, [&] { return *sent < job->events.size() || job->done; });
        while (*sent < job->events.size()) {
            // A reference into the vector, valid because the lock is still held: an emit() in
            // between could move the elements.
            const std::string &event = job->events[(*sent)++];
            // A failed write means the browser has gone; returning false ends this stream, while
            // the run itself goes on.
            if (!sink.write(event.data(), event.size())) return false;
        }
        // Reached only with every event written, so the verdict goes out before the stream is
        // closed.
        if (job->done) sink.done();
        return true;
    });
}

// The short page of one run: its verdict, where it ran and the failing outputs. An id the store
// refuses with BadInput answers 404.
void Station::result(const httplib::Request &request, httplib::Response &response)
{
    StoredRun run;
    try {
        std::lock_guard lock(storeMutex_);
        run = sink_.store->loadRun(std::stoll(request.matches[1]));
    } catch (const BadInput &e) {
        return refuse(response, 404, e.what());
    }
    std::vector<sql::Row> plan;
    {
        std::lock_guard lock(storeMutex_);
        // The plan's name is read from its column, apart from loadRun. The row is there, as the
        // run with this id has just been loaded; the name may be NULL, hence textOrEmpty below.
        plan = sink_.store->db().query("SELECT plan FROM runs WHERE id = $1", {run.id});
    }
    int fails = 0;
    std::string failed;
    for (const Record &r : run.records) {
        // Skipped and passed tests are passed over, so the banner follows from failures alone, as
        // in the tables of runs.
        if (r.result.verdict != Verdict::Fail) continue;
        ++fails;
        failed += "<li><b>" + escapeMarkup(instanceName(r)) + "</b><ul>";
        for (const std::string &line : failureLines(r)) failed += "<li>" + escapeMarkup(line) + "</li>";
        failed += "</ul></li>";
    }
    std::string verdict = verdictOf(fails), id = std::to_string(run.id);
    std::string body = "<div class=\"banner " + verdict + "\" id=\"verdict\">" + verdict +
                       "</div><p>Board <a href=\"/boards/" + escapeMarkup(run.provenance.serial) + "\">" +
                       escapeMarkup(run.provenance.serial) + "</a>, operator " +
                       escapeMarkup(run.provenance.operatorName) + ", " + escapeMarkup(run.provenance.time) +
                       "</p><p id=\"context\">plan " + escapeMarkup(textOrEmpty(plan[0][0])) + " on " +
                       escapeMarkup(boardShown(run.provenance.link.empty() ? "sim" : run.provenance.link)) + "</p>";
    if (fails) body += "<h2>Failed outputs</h2><ul id=\"failed\">" + failed + "</ul>";
    body += "<p><a id=\"report\" href=\"/runs/" + id + "/report\">the full report</a></p>";
    response.set_content(page("Run " + id, body), "text/html; charset=utf-8");
}

// Rebuilds a SuiteReport from the stored run and hands it to suiteHtml, so the report is made
// afresh on each request from the stored records and this build's declarations.
void Station::report(const httplib::Request &request, httplib::Response &response)
{
    StoredRun run;
    try {
        std::lock_guard lock(storeMutex_);
        run = sink_.store->loadRun(std::stoll(request.matches[1]));
        // The declarations' units, limits and plots come from this build's
        // directory: a run of a test it lacks has no report here.
        for (Record &r : run.records) r.report = &reportOf(findTest(r.result.test));
    } catch (const BadInput &e) {
        return refuse(response, 404, e.what());
    }
    // A run stored without a board context gets an empty one.
    SuiteReport suite{run.board.value_or(BoardContext{}), run.provenance, run.replay, run.records, run.boardSeconds};
    response.set_content(suiteHtml(suite), "text/html; charset=utf-8");
}

// The history of one board, newest run first. A serial that parseSerial rejects answers 400, a
// well-formed one without runs 404.
void Station::board(const httplib::Request &request, httplib::Response &response)
{
    std::string serial;
    try {
        serial = parseSerial(request.matches[1].str());
    } catch (const BadInput &e) {
        return refuse(response, 400, e.what());
    }
    std::lock_guard lock(storeMutex_);
    std::vector<sql::Row> rows = sink_.store->db().query(
        "SELECT id, started_at, operator_name, faults, n_pass, n_fail, n_skipped, plan, link FROM runs"
        " WHERE serial = $1 ORDER BY id DESC",
        {serial});
    if (rows.empty()) return refuse(response, 404, "no runs of board " + serial + " in the store");
    std::string body =
        "<table id=\"history\"><tr><th>run</th><th>started</th><th>operator</th><th>plan</th><th>link</th>"
        "<th>faults</th><th>passed</th><th>failed</th><th>skipped</th><th>verdict</th></tr>";
    for (const sql::Row &row : rows) {
        std::string id = std::to_string(sql::asInt(row[0])), verdict = verdictOf(sql::asInt(row[5]));
        body += "<tr><td><a href=\"/runs/" + id + "\">" + id + "</a></td><td>" + escapeMarkup(sql::asText(row[1])) +
                "</td><td>" + escapeMarkup(textOrEmpty(row[2])) + "</td><td>" + escapeMarkup(textOrEmpty(row[7])) +
                "</td><td>" + escapeMarkup(textOrEmpty(row[8])) + "</td><td>" + escapeMarkup(textOrEmpty(row[3])) +
                "</td><td>" + std::to_string(sql::asInt(row[4])) + "</td><td>" + std::to_string(sql::asInt(row[5])) +
                "</td><td>" + std::to_string(sql::asInt(row[6])) + "</td><td class=\"" + verdict + "\">" + verdict +
                "</td></tr>";
    }
    response.set_content(page("Board " + serial, body + "</table>"), "text/html; charset=utf-8");
}

void Station::route(httplib::Server &server)
{
    // Off loopback every request carries the token, as ?token= or the
    // cookie the first such request sets; compared in constant time.
    if (!options_.token.empty()) {
        // Runs before any route is matched, so new routes are covered without code of their own.
        // Handled stops the request here, Unhandled lets it go on to its route.
        server.set_pre_routing_handler([this](const httplib::Request &request, httplib::Response &response) {
            std::string given = request.get_param_value("token");
            // The cookie is read only when the query gives no token, so a wrong ?token= is refused
            // even if the browser holds the right cookie.
            bool fromCookie = given.empty();
            if (fromCookie) {
                std::string cookie = request.get_header_value("Cookie");
                size_t at = cookie.find("zavrun_token=");
                // 13 is the length of "zavrun_token=". When no ';' follows, find gives npos and
                // the count becomes huge, which substr cuts at the end of the text.
                if (at != std::string::npos) given = cookie.substr(at + 13, cookie.find(';', at) - at - 13);
            }
            const std::string &token = options_.token;
            // The sizes must be compared first: CRYPTO_memcmp reads token.size() bytes from both
            // sides and would run past a shorter `given`.
            bool ok = given.size() == token.size() && CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
            if (!ok) {
                refuse(response, 401, given.empty() ? "this station needs its token" : "wrong token");
                return httplib::Server::HandlerResponse::Handled;
            }
            // The pages' own links carry no token, so the cookie is what lets them work after the
            // first request.
            if (!fromCookie) response.set_header("Set-Cookie", "zavrun_token=" + token + "; HttpOnly; SameSite=Strict");
            return httplib::Server::HandlerResponse::Unhandled;
        });
    }
    server.Get("/", [this](const auto &q, auto &r) { home(q, r); });
    server.Post("/start", [this](const auto &q, auto &r) { start(q, r); });
    server.Get(R"(/live/([^/]+))", [this](const auto &q, auto &r) { live(q, r); });
    server.Get(R"(/events/([^/]+))", [this](const auto &q, auto &r) { events(q, r); });
    // At most 15 digits, so std::stoll in result() and report() cannot overflow a 64-bit number;
    // longer ids match no route.
    server.Get(R"(/runs/(\d{1,15}))", [this](const auto &q, auto &r) { result(q, r); });
    server.Get(R"(/runs/(\d{1,15})/report)", [this](const auto &q, auto &r) { report(q, r); });
    // `*` and not `+`, since the home page links a run without a serial to "/boards/"; parseSerial
    // then decides about the empty text.
    server.Get(R"(/boards/([^/]*))", [this](const auto &q, auto &r) { board(q, r); });
}

// The options the serve command takes. serveStation looks up most of them itself and passes the
// whole map on to openResultsSink for the store.
std::set<std::string> serveOptions()
{
    return {"--db", "--station", "--address", "--port", "--token", "--token-file", "--plans"};
}

namespace {

// The plans the page offers: every *.toml of `given` (--plans), else of
// the plans installed beside this program (PREFIX/share/zavrun/plans for
// PREFIX/bin/zavrun), else of the checkout it was built from; the default
// plan alone where neither is there. Each plan file is checked whole, and
// their names must differ: BadInput otherwise.
std::vector<Plan> stationPlans(const std::string *given)
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path dir;
    if (given) {
        if (!fs::is_directory(*given, error)) throw BadInput("--plans " + printable(*given) + ": not a directory");
        dir = fs::absolute(*given);
    } else {
        fs::path installed =
            fs::read_symlink("/proc/self/exe", error).parent_path().parent_path() / KEB_INSTALLED_PLANS;
        for (const fs::path &p : {installed, fs::path(KEB_CHECKOUT_PLANS)})
            if (dir.empty() && fs::is_directory(p, error)) dir = p;
        if (dir.empty()) return {defaultPlan()};
    }
    std::vector<std::string> files;
    for (const fs::directory_entry &e : fs::directory_iterator(dir, error))
        if (e.path().extension() == ".toml") files.push_back(e.path().string());
    // Tested before the empty list, because a directory that cannot be opened yields no files
    // either and would be reported as holding no plan.
    if (error) throw BadInput("cannot read the plans in " + printable(dir.string()) + ": " + error.message());
    if (files.empty()) throw BadInput(printable(dir.string()) + " holds no plan (*.toml)");
    // Directory order is unspecified; sorting by path keeps the page's menu the same from one
    // start to the next.
    std::sort(files.begin(), files.end());
    std::vector<Plan> plans;
    for (const std::string &file : files) {
        Plan plan;
        std::string why;
        if (!loadPlan(file, &plan, &why)) throw BadInput(why);
        // start() takes the first plan with the posted name, so a second one of that name could
        // not be chosen.
        for (const Plan &p : plans)
            if (p.name == plan.name)
                throw BadInput(printable(p.path) + " and " + printable(file) + " are both plan \"" +
                               printable(plan.name) + "\": give each its own name");
        plans.push_back(std::move(plan));
    }
    return plans;
}

}  // namespace

// Checks the options and plans, then opens the store, then takes the port: bad input stops the
// command before the store is opened. Blocks while the server listens and returns 1 if listening
// fails.
int serveStation(const Options &options)
{
    // An option given more than once counts by its last value, and nullptr means it was not given.
    auto last = [&](const char *name) {
        auto it = options.find(name);
        return it == options.end() ? nullptr : &it->second.back();
    };
    StationOptions station{"127.0.0.1", 8080, "", {}};
    if (const std::string *a = last("--address")) station.address = *a;
    if (const std::string *p = last("--port")) {
        auto [end, error] = std::from_chars(p->data(), p->data() + p->size(), station.port);
        // from_chars stops at the first character that is no digit, so "80x" parses as 80 and only
        // the test of `end` refuses it. Empty text and numbers too large for an int come back as
        // an error code.
        if (error != std::errc() || end != p->data() + p->size() || station.port < 1 || station.port > 65535)
            throw BadInput("--port must be 1 to 65535, not \"" + *p + "\"");
    }
    if (last("--token") && last("--token-file"))
        throw BadInput("--token and --token-file both give the token: give one");
    if (const std::string *t = last("--token")) station.token = *t;
    if (const std::string *f = last("--token-file")) {
        std::ifstream in(*f);
        // Only the first line is the token, without its line break; other white space on it
        // counts. An empty file fails in getline and is refused.
        if (!in || !std::getline(in, station.token)) throw BadInput("cannot read the token from " + *f);
    }
    if (last("--token") || last("--token-file")) {
        // Applies on loopback too, and also refuses an explicit empty token. After this, an empty
        // station.token means that none was given.
        if (station.token.size() < 16) throw BadInput("the token must be at least 16 characters");
    }
    bool loopback = station.address == "127.0.0.1" || station.address == "::1" || station.address == "localhost";
    if (!loopback && station.token.empty())
        throw BadInput("serving on " + station.address + " needs a token: give --token or --token-file");
    station.plans = stationPlans(last("--plans"));
    std::optional<ResultsSink> sink = openResultsSink(options);
    if (!sink) throw BadInput("zavrun serve keeps every run: give --db or set ZAVRUN_DB");
    // Declared before the server and so destroyed after it: the server's handlers hold a pointer
    // to this object.
    Station served(station, std::move(*sink));
    httplib::Server server;
    served.route(server);
    // Binding apart from listening lets the address be printed only once the port is really held.
    if (!server.bind_to_port(station.address.c_str(), station.port))
        throw BadInput("cannot listen on " + station.address + ":" + std::to_string(station.port));
    std::printf("zavrun: station page on http://%s:%d/\n", station.address.c_str(), station.port);
    // Output to a pipe or file is buffered, and the next call blocks, so without the flush the
    // address could stay unseen.
    std::fflush(stdout);
    return server.listen_after_bind() ? 0 : 1;
}

}  // namespace zavrun
