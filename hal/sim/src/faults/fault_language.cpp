// The fault language: a fault is a profile's name, or a member's name
// (dotted words) with "=" and a number when the member takes a parameter.
// Reading a name finds its member and checks its parameter; every refusal
// names the fault and what is wrong with it.
#include <charconv>

#include "faults.h"
#include "faults/universe.h"

namespace halsim {

namespace {

// A number as the language writes it: an optional sign, digits, and an
// optional fraction (no exponent, no spaces). False for anything else.
bool readNumber(const std::string &text, double *value)
{
    size_t i = text.empty() || (text[0] != '+' && text[0] != '-') ? 0 : 1;
    const size_t start = i;
    auto digits = [&] {
        const size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i > from;
    };
    if (!digits()) return false;
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    if (i != text.size()) return false;
    const char *first = text.data() + start;
    const bool negative = start == 1 && text[0] == '-';
    const auto [end, ec] = std::from_chars(first, text.data() + text.size(), *value);
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    if (negative) *value = -*value;
    return true;
}

std::string numberText(double v)
{
    char buf[32];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, end) : std::string();
}

std::string quoted(const std::string &name)
{
    return "\"" + name + "\"";
}

}  // namespace

bool readFault(const std::string &name, ResolvedFault *out, std::string *error)
{
    if (const char *member = profileMember(name)) return readFault(member, out, error);
    const size_t eq = name.find('=');
    const std::string key = name.substr(0, eq);
    const UniverseMember *m = findMember(key);
    auto refuse = [&](const std::string &why) {
        if (error) *error = why;
        return false;
    };
    if (!m)
        return refuse("unknown fault " + quoted(name) + ": neither a fault profile nor a member of the fault universe");
    const FaultParameter *p = m->parameter;
    if (!p && eq != std::string::npos) return refuse("fault " + quoted(name) + ": " + key + " takes no parameter");
    double value = 0.0;
    if (p) {
        if (eq == std::string::npos)
            return refuse("fault " + quoted(name) + ": " + key + " needs its " + p->what + ", e.g. " + m->listedName());
        if (!readNumber(name.substr(eq + 1), &value) || value < p->min || value > p->max)
            return refuse("fault " + quoted(name) + ": " + p->what + " must be a number from " + numberText(p->min) +
                          " to " + numberText(p->max));
    }
    if (out) *out = ResolvedFault{m, value};
    return true;
}

std::string parameterText(const FaultParameter &p)
{
    return std::string(p.meaning) + ", " + numberText(p.min) + " to " + numberText(p.max) + "; listed " + p.listed +
           ": " + p.why;
}

}  // namespace halsim
