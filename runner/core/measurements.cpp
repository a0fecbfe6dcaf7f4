// Limits applied to runs; see measurements.h.
#include "measurements.h"

#include <cmath>
#include <map>
#include <stdexcept>

// Generated with the directory: each test's unit, limit and plot
// statements as text, parallel to zavDirectory.
extern "C" const char *const zavDirectoryReport[];

namespace zavrun {

using zavlimits::Held;
using zavlimits::numberText;

namespace {

// Collects what parseReport needs to know of each parameter, in table order: its name, whether it
// is anything but an input, whether it is an array and whether it is a string. A type text that
// paramType does not know throws BadInput, which reportOf does not turn into its own message.
std::vector<zavlimits::ParamInfo> paramInfos(ZAV_DESCRIPTOR *descriptor)
{
    std::vector<zavlimits::ParamInfo> out;
    for (ZAV_PARAM *p : paramsOf(descriptor)) {
        ParamType t = paramType(*p);
        out.push_back({p->name, !isInput(*p), t == ParamType::UnsignedIntArray, t == ParamType::String});
    }
    return out;
}

// Arrays are bound by pointer into `run`, so the run must outlive the bindings and stay unmodified
// while they are in use. Strings get no binding. Outputs are entered after inputs, so on an equal
// name the output's value would stand.
zavlimits::Bindings bindingsOf(const RunResult &run)
{
    zavlimits::Bindings b;
    for (const auto *values : {&run.inputs, &run.outputs}) {
        for (const NamedValue &nv : *values) {
            switch (nv.value.type) {
                case ParamType::Boolean: b.scalars[nv.name] = nv.value.flag ? 1 : 0; break;
                case ParamType::UnsignedInt:
                case ParamType::UnsignedLong: b.scalars[nv.name] = static_cast<double>(nv.value.number); break;
                case ParamType::UnsignedIntArray: b.arrays[nv.name] = &nv.value.array; break;
                case ParamType::String: break;
            }
        }
    }
    return b;
}

}  // namespace

// Parsed reports are kept by index. Adding to a std::map moves no existing entry, so references
// handed out earlier stay valid.
const zavlimits::Report &reportOf(size_t index)
{
    static std::map<size_t, zavlimits::Report> parsed;
    auto it = parsed.find(index);
    if (it != parsed.end()) return it->second;
    // at() throws for an index beyond the directory before the parallel text table is read with
    // the same index.
    ZAV_DESCRIPTOR *d = directoryTests().at(index);
    try {
        // The parse runs before the map entry is created, so a report that fails to parse leaves
        // nothing behind and a later call tries again.
        return parsed[index] = zavlimits::parseReport(zavDirectoryReport[index], paramInfos(d));
    } catch (const zavlimits::DeclError &e) {
        throw std::runtime_error(std::string("the report statements of ") + d->name + " do not parse: " + e.message);
    }
}

// Works in two passes, because settling an open limit depends on how many limits are open or
// failed in the whole run, not just on one output.
std::vector<Measurement> measure(const RunResult &run, const zavlimits::Report &report)
{
    std::vector<Measurement> out;
    if (run.verdict == Verdict::Skipped) return out;
    zavlimits::Bindings values = bindingsOf(run);
    size_t open = 0, failed = 0;
    for (const NamedValue &nv : run.outputs) {
        Measurement m{nv.name};
        if (const zavlimits::Unit *u = report.unitOf(nv.name)) m.unit = *u;
        for (const zavlimits::Limit *limit : report.limitsOf(nv.name)) {
            LimitResult r{zavlimits::limitText(*limit), "", !limit->subject && !limit->rule,
                          zavlimits::evaluate(*limit, values)};
            // Only a limit on the output's own value is shown in the output's unit. One with
            // another subject, or a rule, gets a null unit and keeps its plain numbers.
            r.shown = shownLimit(*limit, r.outcome, r.onOutput && m.unit ? &*m.unit : nullptr);
            r.held = r.outcome.held;
            open += r.held == Held::Open;
            failed += r.held == Held::No;
            m.limits.push_back(r);
        }
        out.push_back(m);
    }
    for (Measurement &m : out) {
        for (LimitResult &r : m.limits) {
            // A pass settles every open limit as held. A failure settles one only when it is the
            // sole candidate: with one open and none failed it becomes No, while with two open
            // both stay Open, since either could be the cause.
            if (r.held != Held::Open) continue;
            if (run.verdict == Verdict::Pass) {
                r.held = Held::Yes;
                r.byVerdict = true;
            } else if (open == 1 && failed == 0) {
                r.held = Held::No;
                r.byVerdict = true;
            }
        }
        // No outranks Open and Open outranks Yes, whatever the order: Open, No, Open ends as No.
        for (const LimitResult &r : m.limits)
            if (r.held == Held::No || (r.held == Held::Open && m.held == Held::Yes)) m.held = r.held;
    }
    return out;
}

// Reads `outcome.held`, not `held`, because measure may have derived `held` from the very verdict
// being checked here. An open outcome contradicts neither verdict.
std::string disagreement(const RunResult &run, const std::vector<Measurement> &measurements)
{
    if (run.verdict == Verdict::Skipped) return "";
    std::string failed, open;
    for (const Measurement &m : measurements) {
        for (const LimitResult &r : m.limits) {
            if (r.outcome.held == Held::No) failed += (failed.empty() ? "" : ", ") + r.text;
            if (r.outcome.held == Held::Open) open += (open.empty() ? "" : ", ") + r.text;
        }
    }
    if (run.verdict == Verdict::Pass && !failed.empty())
        return run.test + " passed although its declared limit failed: " + failed;
    if (run.verdict == Verdict::Fail && failed.empty() && open.empty())
        return run.test + " failed although every declared limit held";
    return "";
}

// With a scale of 0.001, an amount of 2121 is shown as 2.121 in the unit, followed by the raw
// 2121.
std::string amountText(double amount, const zavlimits::Unit *unit)
{
    if (unit == nullptr) return numberText(amount);
    if (unit->scale == 1) return numberText(amount) + " " + unit->unit;
    return numberText(amount * unit->scale) + " " + unit->unit + " (raw " + numberText(amount) + ")";
}

std::string shownLimit(const zavlimits::Limit &limit, const zavlimits::Outcome &outcome, const zavlimits::Unit *unit)
{
    if (limit.rule) return zavlimits::limitText(limit);
    bool computed = false;
    std::vector<std::string> bounds;
    for (size_t i = 0; i < limit.checks.size(); i++) {
        computed = computed || !zavlimits::isConstant(limit.checks[i].bound);
        // A check without an evaluated bound gets NaN, which keeps `bounds` parallel to
        // `limit.checks`.
        double bound = i < outcome.bounds.size() ? outcome.bounds[i] : std::nan("");
        bounds.push_back(numberText(unit ? bound * unit->scale : bound));
    }
    // The unit is written once, after the last bound, so a two-sided limit does not repeat it.
    if (unit && !bounds.empty()) bounds.back() += " " + unit->unit;
    std::string text = zavlimits::limitText(limit, bounds);
    // Beside a bound computed from parameters, or scaled from the counts
    // the declaration compares, the limit as declared.
    bool scaled = unit && unit->scale != 1;
    return computed || scaled ? text + " (" + zavlimits::limitText(limit) + ")" : text;
}

const char *heldText(Held held)
{
    switch (held) {
        case Held::Yes: return "held";
        case Held::No: return "FAILED";
        case Held::Open: return "open";
    }
    return "open";
}

}  // namespace zavrun
