// The suite's report as one self-contained HTML page with inline SVG plots;
// see records.h.
#include "records.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace zavrun {

using zavlimits::Held;
using zavlimits::numberText;

namespace {

// Plot geometry, pixels.
constexpr double kWidth = 760, kHeight = 300;
// The margins leave a plot area from 76 to 740 across and from 18 to 246 down, 664 by 228 pixels.
// The left one holds tick labels and the rotated title, the bottom one tick labels and the axis
// title.
constexpr double kLeft = 76, kRight = 20, kTop = 18, kBottom = 54;
// Bins shown around a histogram's populated range, and the fewest shown.
constexpr size_t kHistogramPadBins = 2;
// Without a minimum, a histogram with one populated bin would be drawn as a few very broad bars.
constexpr size_t kHistogramMinBins = 10;

// The styles are embedded so that the page needs no other file. The class names must match what
// the code below writes, including the words from verdictText and heldText. The plain .pass and
// .fail colours would override the banner's white text, so .banner.pass and .banner.fail set it
// again.
constexpr const char *kStyle =
    "body{font-family:sans-serif;margin:1.5em 2em;color:#222}"
    "table{border-collapse:collapse;margin:.5em 0}"
    "td,th{border:1px solid #ccc;padding:3px 8px;text-align:left;vertical-align:top}"
    "td.num{font-family:monospace;text-align:right}"
    "code{font-family:monospace;font-size:90%;word-break:break-all}"
    ".banner{font-size:28px;font-weight:bold;color:#fff;padding:14px 20px;margin-bottom:1em}"
    ".banner.pass{background:#1b7f3b}.banner.fail{background:#b00020}"
    ".banner .counts{font-size:18px;font-weight:normal;margin-left:1em}"
    ".pass{color:#1b7f3b}.fail,.FAILED{color:#b00020;font-weight:bold}.skipped,.open{color:#8a6d00}"
    "tr.failed td{background:#fde2e4}.banner.pass,.banner.fail{color:#fff}"
    ".failure{margin:2px 0}"
    "figure{margin:.8em 0}figcaption{font-size:90%;color:#444}"
    "svg.plot{background:#fff;border:1px solid #ddd}"
    "svg .axis{stroke:#222;stroke-width:1}svg .grid{stroke:#e6e6e6;stroke-width:1}"
    "svg .tick{font-size:11px;fill:#333}svg .axis-title{font-size:12px;fill:#222}"
    "svg .data{fill:none;stroke:#1f5fa8;stroke-width:1.5}svg .bar{fill:#1f5fa8}"
    "svg .limit{stroke:#d9480f;stroke-width:1.5;stroke-dasharray:6 4}"
    "svg .limit-band{fill:#d9480f;fill-opacity:.12}svg .limit-label{font-size:11px;fill:#d9480f}";

// Formats pixel coordinates: a tenth of a pixel is fine enough for the drawing and keeps long
// polylines short. Values meant for the reader go through numberText.
std::string fmt(double v)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// Tick positions over [lo, hi]: steps of 1, 2 or 5 times a power of ten,
// about `target` of them.
std::vector<double> ticks(double lo, double hi, int target = 6)
{
    // hi must be greater than lo: the logarithm below needs a positive step. For 0 to 108 with a
    // target of 6 the raw step is 18.
    double raw = (hi - lo) / target;
    // The largest power of ten not above the raw step: 10 for a raw step of 18.
    double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = power;
    // Takes the first round step that is no smaller than the raw one: for 18 that is 2 * 10 = 20,
    // giving ticks 0, 20, 40, 60, 80 and 100. The factor 10 covers raw steps beyond five powers,
    // as 70 becomes 100.
    for (double f : {1.0, 2.0, 5.0, 10.0})
        if (raw <= f * power) {
            step = f * power;
            break;
        }
    std::vector<double> out;
    // Begins at the first multiple of the step inside the range: from -30 with step 20 that is
    // -20. Repeated addition gathers rounding errors, so the small tolerance keeps a tick that
    // falls on hi and turns a value that is almost zero into a plain 0.
    for (double t = std::ceil(lo / step) * step; t <= hi + step * 1e-9; t += step)
        out.push_back(std::fabs(t) < step * 1e-9 ? 0.0 : t);
    return out;
}

// A marker the plot draws for a limit: a horizontal line at a value, or a
// vertical line (band for two) on the x axis.
struct Marker {
    bool vertical = false;
    // The bounds in axis values. svgPlot empties this list for a limit that lies too far away to
    // draw, and the drawing loop skips markers without bounds.
    std::vector<double> at;
    std::string label;
    Held held = Held::Yes;
};

// Limits that can be drawn on the plot of array output `array`, whichever
// output they belong to: min(A) / max(A) bounds as values, hist_mean(A)
// bounds (bins) on the x axis.
std::vector<Marker> markersOf(const Record &record, const std::string &array, const zavlimits::Plot *plot)
{
    std::vector<Marker> out;
    // All measurements are searched and not just the array's own, because a limit attached to
    // another output may speak about this array.
    for (const Measurement &m : record.measurements) {
        // The limit definitions and their evaluated results are two lists paired by index, and the
        // loop stops at the end of the shorter one.
        std::vector<const zavlimits::Limit *> limits = record.report->limitsOf(m.output);
        for (size_t i = 0; i < limits.size() && i < m.limits.size(); i++) {
            // The order of the tests below matters: the subject must exist before it is looked
            // into, and it must have exactly one argument before that argument's name is compared.
            const std::optional<zavlimits::Expr> &subject = limits[i]->subject;
            if (!subject || subject->kind != zavlimits::Expr::Kind::Call || subject->args.size() != 1 ||
                subject->args[0].name != array)
                continue;
            const std::string &f = subject->name;
            // Limits on other functions of the array have no place on either axis and are passed
            // over; the outputs table still lists them.
            if (f != "min" && f != "max" && f != "hist_mean") continue;
            Marker mk{f == "hist_mean", m.limits[i].outcome.bounds, m.limits[i].shown, m.limits[i].held};
            if (mk.vertical) {
                // The band stands on the x axis: its bounds, and its label,
                // in the axis' own values rather than in bins.
                double first = plot ? plot->first : 0, step = plot ? plot->step : 1;
                std::vector<std::string> bounds;
                for (double &b : mk.at) {
                    // b is a reference, so the marker's bound itself moves from bins to axis
                    // values. With first 100 and step 5, bin 3 becomes 115; without a plot
                    // description the bin number stays as it is.
                    b = first + b * step;
                    bounds.push_back(numberText(b));
                }
                // The unit is added to the last bound only, so a range names it once.
                if (plot && !plot->xUnit.empty() && !bounds.empty()) bounds.back() += " " + plot->xUnit;
                // Works on a copy, as the limit belongs to the report and must keep its own
                // subject. The label then speaks of the mean in axis values, followed by the
                // original wording in bins.
                zavlimits::Limit onAxis = *limits[i];
                onAxis.subject = zavlimits::Expr{zavlimits::Expr::Kind::Name, 0, "mean"};
                mk.label = zavlimits::limitText(onAxis, bounds) + " (" + m.limits[i].text + ", in bins)";
            }
            out.push_back(mk);
        }
    }
    return out;
}

std::string axisTitle(const std::string &label, const std::string &unit)
{
    return unit.empty() ? label : label + " (" + unit + ")";
}

// One array output as a plot with labelled axes, ticks, units and its
// limits; histograms are zoomed to their populated bins.
std::string svgPlot(const Record &record, const Measurement &m, const std::vector<uint32_t> &a)
{
    // Outputs without a plot description are drawn as waveforms over the sample index, with first
    // 0 and step 1.
    const zavlimits::Plot *plot = record.report->plotOf(m.output);
    zavlimits::PlotKind kind = plot ? plot->kind : zavlimits::PlotKind::Waveform;
    bool histogram = kind == zavlimits::PlotKind::Histogram;
    double first = plot ? plot->first : 0, step = plot ? plot->step : 1;
    auto xOf = [&](size_t i) { return first + step * static_cast<double>(i); };

    // The array must not be empty, or size() - 1 would wrap round to a huge index; suiteHtml
    // checks this before it calls.
    size_t i0 = 0, i1 = a.size() - 1;
    bool empty = std::all_of(a.begin(), a.end(), [](uint32_t v) { return v == 0; });
    // The two searches below have no bound of their own: they stop because at least one bin is not
    // zero, which the test for an empty histogram guarantees.
    if (histogram && !empty) {
        while (a[i0] == 0) i0++;
        while (a[i1] == 0) i1--;
        // Compared before subtracting because the index is unsigned and would wrap below zero.
        // Populated bins 5 to 6 of 100 become 3 to 8 after padding.
        i0 = i0 > kHistogramPadBins ? i0 - kHistogramPadBins : 0;
        i1 = std::min(a.size() - 1, i1 + kHistogramPadBins);
        // Widens the window by turns on both sides until it has the minimum or covers the whole
        // array: 3 to 8 grows to 2 to 9 and then to 1 to 10. The count is checked again before the
        // right side moves, so the window does not overshoot.
        while (i1 - i0 + 1 < kHistogramMinBins && (i0 > 0 || i1 < a.size() - 1)) {
            if (i0 > 0) i0--;
            if (i1 - i0 + 1 < kHistogramMinBins && i1 < a.size() - 1) i1++;
        }
    }
    // A negative step makes x fall as the index rises, so the two ends are put in order here.
    double xlo = std::min(xOf(i0), xOf(i1)), xhi = std::max(xOf(i0), xOf(i1));
    // Half a step on each side gives the outer bars their full width. It also gives a single
    // sample an axis to stand on: with step 1, a sample at 0 gets the range -0.5 to 0.5.
    if (histogram || xhi == xlo) {
        xlo -= std::fabs(step) / 2;
        xhi += std::fabs(step) / 2;
    }
    // Only the shown window counts for the y axis; the + 1 is there because the end iterator is
    // exclusive.
    auto [minIt, maxIt] = std::minmax_element(a.begin() + static_cast<long>(i0), a.begin() + static_cast<long>(i1) + 1);
    // Bars are measured from zero, so a histogram's axis starts there, while a waveform starts at
    // its own minimum to make small changes visible.
    double ylo = histogram ? 0 : *minIt, yhi = *maxIt;
    double span = std::max(yhi - ylo, 1.0);

    std::vector<Marker> markers = markersOf(record, m.output, plot);
    std::vector<std::string> offScale;
    // A distant limit would stretch the axis until the data looked flat, so a limit is drawn only
    // if all its bounds lie within one step of the x range or one span of the y range. For data
    // from 100 to 200, bounds from 0 to 300 qualify, while 5000 is only named in the caption.
    for (Marker &mk : markers) {
        bool inside = true;
        for (double v : mk.at) {
            if (mk.vertical)
                inside = inside && v >= xlo - std::fabs(step) && v <= xhi + std::fabs(step);
            else
                inside = inside && v >= ylo - span && v <= yhi + span;
        }
        if (!inside) {
            offScale.push_back(mk.label);
            mk.at.clear();
            continue;
        }
        // The axis grows to take in the accepted bounds. Later markers are tested against the
        // range as widened so far, so the order of the limits can matter.
        for (double v : mk.at) {
            if (mk.vertical) {
                xlo = std::min(xlo, v);
                xhi = std::max(xhi, v);
            } else {
                ylo = std::min(ylo, v);
                yhi = std::max(yhi, v);
            }
        }
    }
    // Worked out again, since the limits may have widened the range. A flat trace at 50 has span 1
    // and gets the range 49.92 to 50.08, which puts it at mid-height and keeps py from dividing by
    // zero.
    span = std::max(yhi - ylo, 1.0);
    // A histogram gets no room below, so that its bars stand on the axis.
    if (!histogram) ylo -= span * 0.08;
    yhi += span * 0.08;

    // These two capture the ranges by reference, so the ranges must be final before the first
    // call. xlo lands at pixel 76 and xhi at 740.
    auto px = [&](double x) { return kLeft + (x - xlo) / (xhi - xlo) * (kWidth - kLeft - kRight); };
    // SVG counts y downwards, so ylo lands at pixel 246 and yhi at 18.
    auto py = [&](double y) { return kHeight - kBottom - (y - ylo) / (yhi - ylo) * (kHeight - kTop - kBottom); };

    std::string unit = m.unit ? m.unit->unit : "";
    std::string yTitle = histogram ? axisTitle("entries", unit) : axisTitle(m.output, unit);
    std::string xTitle = plot ? axisTitle(plot->xLabel, plot->xUnit) : "sample";

    std::ostringstream o;
    o << "<figure><svg class=\"plot\" data-output=\"" << escapeMarkup(m.output)
      << "\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << kHeight
      << "\" viewBox=\"0 0 " << kWidth << " " << kHeight << "\">\n";
    double bottom = kHeight - kBottom, right = kWidth - kRight;
    // SVG paints in document order: the grid comes first so that limits and data lie over it. The
    // label is set 4 pixels lower because its y is the text's baseline, which centres it on the
    // line.
    for (double t : ticks(ylo, yhi)) {
        o << "<line class=\"grid\" x1=\"" << fmt(kLeft) << "\" y1=\"" << fmt(py(t)) << "\" x2=\"" << fmt(right)
          << "\" y2=\"" << fmt(py(t)) << "\"/><text class=\"tick\" x=\"" << fmt(kLeft - 6) << "\" y=\""
          << fmt(py(t) + 4) << "\" text-anchor=\"end\">" << numberText(t) << "</text>\n";
    }
    for (double t : ticks(xlo, xhi)) {
        o << "<line class=\"axis\" x1=\"" << fmt(px(t)) << "\" y1=\"" << fmt(bottom) << "\" x2=\"" << fmt(px(t))
          << "\" y2=\"" << fmt(bottom + 5) << "\"/><text class=\"tick\" x=\"" << fmt(px(t)) << "\" y=\""
          << fmt(bottom + 18) << "\" text-anchor=\"middle\">" << numberText(t) << "</text>\n";
    }
    o << "<line class=\"axis\" x1=\"" << kLeft << "\" y1=\"" << fmt(bottom) << "\" x2=\"" << right << "\" y2=\""
      << fmt(bottom) << "\"/><line class=\"axis\" x1=\"" << kLeft << "\" y1=\"" << kTop << "\" x2=\"" << kLeft
      << "\" y2=\"" << fmt(bottom) << "\"/>\n"
      << "<text class=\"axis-title\" x=\"" << fmt((kLeft + right) / 2) << "\" y=\"" << fmt(kHeight - 10)
      << "\" text-anchor=\"middle\">" << escapeMarkup(xTitle) << "</text>\n"
      << "<text class=\"axis-title\" transform=\"translate(16," << fmt((kTop + bottom) / 2)
      << ") rotate(-90)\" text-anchor=\"middle\">" << escapeMarkup(yTitle) << "</text>\n";
    // Limits are drawn before the data, so a curve or bar stays visible where it crosses one.
    for (const Marker &mk : markers) {
        if (mk.at.empty()) continue;
        // Two bounds on the x axis are shaded as a band. The minimum and the absolute width are
        // needed because a negative step swaps left and right, and SVG allows no negative width.
        if (mk.vertical && mk.at.size() == 2)
            o << "<rect class=\"limit-band\" x=\"" << fmt(px(std::min(mk.at[0], mk.at[1]))) << "\" y=\"" << kTop
              << "\" width=\"" << fmt(std::fabs(px(mk.at[1]) - px(mk.at[0]))) << "\" height=\"" << fmt(bottom - kTop)
              << "\"/>\n";
        for (double v : mk.at) {
            if (mk.vertical)
                o << "<line class=\"limit\" x1=\"" << fmt(px(v)) << "\" y1=\"" << kTop << "\" x2=\"" << fmt(px(v))
                  << "\" y2=\"" << fmt(bottom) << "\"/>\n";
            else
                o << "<line class=\"limit\" x1=\"" << kLeft << "\" y1=\"" << fmt(py(v)) << "\" x2=\"" << right
                  << "\" y2=\"" << fmt(py(v)) << "\"/>\n";
        }
        // A vertical limit is labelled beside its leftmost line near the top, a horizontal one at
        // the left edge just above the line of its last bound.
        double lx = mk.vertical ? px(*std::min_element(mk.at.begin(), mk.at.end())) + 4 : kLeft + 6;
        double ly = mk.vertical ? kTop + 12 : py(mk.at.back()) - 4;
        o << "<text class=\"limit-label\" x=\"" << fmt(lx) << "\" y=\"" << fmt(ly) << "\">limit "
          << escapeMarkup(mk.label) << "</text>\n";
    }
    if (histogram && empty) {
        // Nothing was counted: say so where the bars would stand.
        o << "<text class=\"empty\" x=\"" << fmt((kLeft + right) / 2.0) << "\" y=\"" << fmt((kTop + bottom) / 2.0)
          << "\" text-anchor=\"middle\">no entries</text>\n";
    } else if (histogram) {
        // A bar takes nine tenths of a bin, which leaves a gap to its neighbour: ten bins over 664
        // pixels give bars about 59.8 wide. The mapping is linear, so the distance between bins 0
        // and 1 holds even when those two are not shown.
        double w = std::fabs(px(xOf(1)) - px(xOf(0))) * 0.9;
        // Bins without entries draw nothing. A bar is at least one pixel wide, so that a histogram
        // of many bins does not lose its bars.
        for (size_t i = i0; i <= i1; i++)
            if (a[i] > 0)
                o << "<rect class=\"bar\" x=\"" << fmt(px(xOf(i)) - w / 2) << "\" y=\"" << fmt(py(a[i]))
                  << "\" width=\"" << fmt(std::max(w, 1.0)) << "\" height=\"" << fmt(bottom - py(a[i])) << "\"/>\n";
    } else {
        o << "<polyline class=\"data\" points=\"";
        // A waveform is never zoomed, so i0 and i1 still span the whole array here.
        for (size_t i = i0; i <= i1; i++) o << (i > i0 ? " " : "") << fmt(px(xOf(i))) << "," << fmt(py(a[i]));
        o << "\"/>\n";
    }
    // Size, minimum and maximum are those of the whole array, not of the zoomed window; for a
    // histogram the shown bins are named separately.
    o << "</svg><figcaption><b>" << escapeMarkup(m.output) << "</b>: " << a.size() << " "
      << (histogram ? "bins" : "points") << ", min " << *std::min_element(a.begin(), a.end()) << ", max "
      << *std::max_element(a.begin(), a.end()) << (unit.empty() ? "" : " " + escapeMarkup(unit));
    if (histogram)
        o << (empty ? "; empty"
                    : "; bins " + std::to_string(i0) + " to " + std::to_string(i1) + " shown (the populated range)");
    // Limits left out of the drawing are still named, so that their absence from the plot is not
    // read as there being none.
    for (const std::string &label : offScale) o << "; limit " << escapeMarkup(label) << " lies off the plotted range";
    o << "</figcaption></figure>\n";
    return o.str();
}

// Returns finished HTML with character references, so callers must insert it without escaping.
const char *marker(Held held)
{
    switch (held) {
        case Held::Yes: return "&#10004; held";
        case Held::No: return "&#10008; FAILED";
        case Held::Open: return "? open";
    }
    return "";
}

// Returns text already escaped for HTML. A scale other than 1 is spelt out: scale 0.5 in mV gives
// "mV (a count is 0.5 mV)".
std::string unitText(const std::optional<zavlimits::Unit> &unit)
{
    if (!unit) return "";
    if (unit->scale == 1) return escapeMarkup(unit->unit);
    return escapeMarkup(unit->unit) + " (a count is " + numberText(unit->scale) + " " + escapeMarkup(unit->unit) + ")";
}

// A value without its unit (the table has a column for it), scaled where
// one count is a fraction of the unit.
std::string bareValue(const Value &v, const std::optional<zavlimits::Unit> &unit)
{
    // Unlike unitText this returns plain text, which the caller escapes. Only integers with a unit
    // scale other than 1 are converted: 200 counts at 0.5 read "100 (raw 200)", so the number the
    // test delivered stays visible.
    if (v.type == ParamType::UnsignedIntArray || v.type == ParamType::String || v.type == ParamType::Boolean || !unit ||
        unit->scale == 1)
        return valueText(v);
    return numberText(static_cast<double>(v.number) * unit->scale) + " (raw " + valueText(v) + ")";
}

std::string outputsTable(const Record &record)
{
    std::ostringstream o;
    o << "<table class=\"outputs\"><tr><th>output</th><th>value</th><th>unit</th><th>limits</th><th>result</th></tr>\n";
    for (size_t i = 0; i < record.result.outputs.size(); i++) {
        const NamedValue &nv = record.result.outputs[i];
        // Measurements are matched to outputs by position. An output beyond the end of that list
        // still gets its row, with the value but without unit, limits or result.
        const Measurement *m = i < record.measurements.size() ? &record.measurements[i] : nullptr;
        std::optional<zavlimits::Unit> unit = m ? m->unit : std::nullopt;
        bool failed = m && m->held == Held::No;
        o << "<tr" << (failed ? " class=\"failed\"" : "") << "><td>" << escapeMarkup(nv.name)
          << "</td><td class=\"num\">" << escapeMarkup(bareValue(nv.value, unit)) << "</td><td>" << unitText(unit)
          << "</td><td>";
        if (m)
            for (const LimitResult &l : m->limits)
                o << "<div class=\"" << heldText(l.held) << "\">"
                  << escapeMarkup(limitResultText(l, unit ? &*unit : nullptr)) << "</div>";
        // The result cell stays blank for an output without limits: nothing was tested, so it must
        // not read as held.
        o << "</td><td class=\"" << (m && !m->limits.empty() ? heldText(m->held) : "") << "\">"
          << (m && !m->limits.empty() ? marker(m->held) : "") << "</td></tr>\n";
    }
    o << "</table>\n";
    return o.str();
}

std::string inputsTable(const Record &record)
{
    std::ostringstream o;
    o << "<table class=\"inputs\"><tr><th>input</th><th>value</th><th>unit</th></tr>\n";
    for (const NamedValue &nv : record.result.inputs) {
        // The unit found in the report is copied into an optional, the form unitText and bareValue
        // take; an input without one leaves it empty.
        std::optional<zavlimits::Unit> unit;
        if (const zavlimits::Unit *u = record.report->unitOf(nv.name)) unit = *u;
        o << "<tr><td>" << escapeMarkup(nv.name) << "</td><td class=\"num\">" << escapeMarkup(bareValue(nv.value, unit))
          << "</td><td>" << unitText(unit) << "</td></tr>\n";
    }
    o << "</table>\n";
    return o.str();
}

std::string contextTable(const SuiteReport &suite)
{
    std::string faults;
    for (const auto &f : suite.board.faults) faults += (faults.empty() ? "" : ", ") + f;
    const Provenance &p = suite.provenance;
    // The labels are literals and go into the page as they are; the values come from outside and
    // are escaped in the loop below. A new row needs only a new pair here.
    const std::pair<const char *, std::string> rows[] = {
        {"main board", p.serial.empty() ? "-" : p.serial},
        {"operator", p.operatorName.empty() ? "-" : p.operatorName},
        {"time", p.time},
        {"host", p.host},
        {"revision", p.revision},
        {"link", p.link.empty() ? "none (the board is local)" : p.link},
        {"board", "virtual board \"" + suite.board.board + "\", model " + suite.board.modelVersion},
        {"seed", std::to_string(suite.board.seed)},
        {"faults", faults.empty() ? "none" : faults},
        {"PMT base", suite.board.baseSerial},
        {"flasher board", suite.board.flasherSerial},
        {"board time", seconds(suite.boardSeconds) + " s"},
    };
    std::ostringstream o;
    o << "<table id=\"context\">\n";
    for (const auto &[name, value] : rows)
        o << "<tr><th>" << name << "</th><td>" << escapeMarkup(value) << "</td></tr>\n";
    // Written apart from the other rows because its value needs a code element around the escaped
    // text, and the loop would escape the tags too.
    o << "<tr><th>replay</th><td><code>" << escapeMarkup(suite.replay) << "</code></td></tr>\n</table>\n";
    return o.str();
}

std::string summaryTable(const SuiteReport &suite)
{
    std::ostringstream o;
    o << "<table id=\"summary\"><tr><th>test</th><th>verdict</th><th>board time (s)</th><th>failed outputs: value, "
         "unit, limit</th></tr>\n";
    for (const Record &rec : suite.records) {
        const RunResult &r = rec.result;
        bool failed = r.verdict == Verdict::Fail;
        // The link target must equal the id suiteHtml gives the test's section, "test-" followed
        // by the escaped name.
        o << "<tr" << (failed ? " class=\"failed\"" : "") << "><td><a href=\"#test-" << escapeMarkup(r.test) << "\">"
          << escapeMarkup(r.test) << "</a></td><td class=\"" << verdictText(r.verdict) << "\">"
          << verdictText(r.verdict) << "</td><td class=\"num\">" << seconds(rec.boardSeconds, 6) << "</td><td>";
        // printable comes first and escaping last, so that whatever printable puts in is escaped
        // as well.
        if (r.verdict == Verdict::Skipped) o << escapeMarkup(printable(skipReason(r)));
        // Only a failed test gets its failure lines and the command to repeat it here; the section
        // further down gives the replay for every test.
        if (failed) {
            for (const std::string &line : failureLines(rec))
                o << "<div class=\"failure\">" << escapeMarkup(line) << "</div>";
            o << "<div>replay: <code>" << escapeMarkup(rec.replay) << "</code></div>";
        }
        o << "</td></tr>\n";
    }
    o << "</table>\n";
    return o.str();
}

}  // namespace

std::string suiteHtml(const SuiteReport &suite)
{
    Counts c = countsOf(suite);
    // Skipped tests do not spoil the verdict: the banner reads PASS as long as no record failed,
    // which includes a suite without records.
    bool pass = c.fail == 0;
    std::string failedNames;
    // The first name brings the colon and later ones a comma, so the banner reads "2 failed: a, b"
    // and, with no failure, just "0 failed".
    for (const Record &rec : suite.records)
        if (rec.result.verdict == Verdict::Fail) failedNames += (failedNames.empty() ? ": " : ", ") + rec.result.test;
    std::ostringstream o;
    o << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>zavrun suite: "
      << (pass ? "PASS" : "FAIL") << "</title>\n<style>" << kStyle << "</style></head><body>\n"
      << "<div id=\"banner\" class=\"banner " << (pass ? "pass" : "fail") << "\"><span class=\"verdict\">"
      << (pass ? "PASS" : "FAIL") << "</span><span class=\"counts\">" << suite.records.size() << " tests: " << c.pass
      << " passed, " << c.fail << " failed" << escapeMarkup(failedNames) << ", " << c.skipped
      << " skipped</span></div>\n"
      << "<h2>Context</h2>\n"
      << contextTable(suite) << "<h2>Summary</h2>\n"
      << summaryTable(suite);
    for (const Record &rec : suite.records) {
        const RunResult &r = rec.result;
        o << "<section id=\"test-" << escapeMarkup(r.test) << "\"><h3>" << escapeMarkup(r.test) << " " << versionText(r)
          << ": " << escapeMarkup(r.description) << " <span class=\"" << verdictText(r.verdict) << "\">"
          << verdictText(r.verdict) << "</span></h3>\n<p>board time " << seconds(rec.boardSeconds, 6)
          << " s; replay: <code>" << escapeMarkup(rec.replay) << "</code></p>\n";
        // The error text is shown whatever the verdict, so a skipped or passed test that left one
        // is not silent about it.
        if (r.error) o << "<p>error holder: " << escapeMarkup(printable(*r.error)) << "</p>\n";
        if (r.verdict != Verdict::Skipped) {
            o << "<h4>outputs</h4>\n" << outputsTable(rec);
            // Outputs and measurements are paired by index as in outputsTable, and an output
            // without a measurement gets no plot. Empty arrays are passed over because svgPlot
            // needs at least one value.
            for (size_t i = 0; i < r.outputs.size() && i < rec.measurements.size(); i++)
                if (r.outputs[i].value.type == ParamType::UnsignedIntArray && !r.outputs[i].value.array.empty())
                    o << svgPlot(rec, rec.measurements[i], r.outputs[i].value.array);
        }
        // The inputs come last and for skipped tests too, since they show what the test was asked
        // to do.
        o << "<h4>inputs</h4>\n" << inputsTable(rec) << "</section>\n";
    }
    o << "</body></html>\n";
    return o.str();
}

}  // namespace zavrun
