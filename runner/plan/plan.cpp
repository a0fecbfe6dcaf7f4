// Reading and checking plan files, and the default plan.
#include "plan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include <toml++/toml.h>

#include "execute.h"
#include "params.h"

namespace zavrun {

namespace {

// A refusal at a line of the plan file.
struct PlanError {
    // Counted from 1; parsePlan puts the file's name in front of it.
    int line;
    std::string reason;
};

int lineOf(const toml::node &node)
{
    return static_cast<int>(node.source().begin.line);
}

std::string quoted(const std::string &text)
{
    return "\"" + printable(text) + "\"";
}

const char *kindOf(const toml::node &node)
{
    switch (node.type()) {
        case toml::node_type::string: return "a string";
        case toml::node_type::integer: return "a whole number";
        case toml::node_type::floating_point: return "a number with a fraction";
        case toml::node_type::boolean: return "true or false";
        case toml::node_type::array: return "an array";
        case toml::node_type::table: return "a table";
        default: return "a date or time";
    }
}

// Instance names go into commands (--through NAME) and reports: letters,
// digits and "_.-", at least one.
bool isInstanceName(const std::string &name)
{
    // all_of is true for an empty string, hence the separate test. The ranges are spelled out
    // because isalnum depends on the locale and is undefined for negative char values.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
               c == '-';
    });
}

// The value text of one override, by the input's type: a whole number for
// numbers, true/false for booleans, a quoted string for strings.
std::string valueText(const ZAV_PARAM &param, const toml::node &value, const std::string &test)
{
    // A value of the right type returns from inside the switch; leaving it by `break` means a
    // mismatch, with `wanted` set for the message.
    const char *wanted = nullptr;
    switch (paramType(param)) {
        case ParamType::Boolean:
            if (const auto *b = value.as_boolean()) return b->get() ? "true" : "false";
            wanted = "true or false";
            break;
        case ParamType::String:
            if (const auto *s = value.as_string()) return s->get();
            wanted = "a string";
            break;
        case ParamType::UnsignedInt:
        case ParamType::UnsignedLong:
            // The number is written out in decimal, so a TOML 0x10 becomes "16". Its range is not
            // judged here but by planInputs.
            if (const auto *i = value.as_integer()) return std::to_string(i->get());
            wanted = "a whole number";
            break;
        case ParamType::UnsignedIntArray: return "";  // an output: planInputs refuses it by name
    }
    throw PlanError{lineOf(value), quoted(param.name) + " of " + test + " takes " + wanted + ", not " + kindOf(value)};
}

PlanInstance readInstance(const toml::table &table)
{
    PlanInstance inst;
    inst.line = lineOf(table);
    // toml++ walks a table by key and not in file order, so "params" comes before "test". It is
    // only remembered here and read once the test is known.
    const toml::node *params = nullptr;
    const toml::node *nameNode = nullptr;
    for (const auto &[key, node] : table) {
        std::string k(key.str());
        if (k == "test") {
            if (!node.is_string())
                throw PlanError{lineOf(node), "\"test\" must be a string, not " + std::string(kindOf(node))};
            inst.test = node.as_string()->get();
        } else if (k == "name") {
            if (!node.is_string())
                throw PlanError{lineOf(node), "\"name\" must be a string, not " + std::string(kindOf(node))};
            nameNode = &node;
        } else if (k == "params") {
            if (!node.is_table())
                throw PlanError{lineOf(node), "\"params\" must be a table, not " + std::string(kindOf(node))};
            params = &node;
        } else {
            throw PlanError{lineOf(node), "unknown key " + quoted(k) + " in an instance (keys: name, test, params)"};
        }
    }
    // A missing test and an empty one end up the same here. Past this line the "test" key surely
    // exists, so the lookups below can dereference it.
    if (inst.test.empty()) throw PlanError{inst.line, "the instance names no test (test = \"...\")"};
    size_t index = 0;
    try {
        index = findTest(inst.test);
    } catch (const BadInput &e) {
        throw PlanError{lineOf(*table.get("test")), e.what()};
    }
    if (!drivesBoard(index))
        throw PlanError{lineOf(*table.get("test")),
                        inst.test + " drives no board; a plan runs board tests on one board"};
    inst.name = nameNode ? nameNode->as_string()->get() : inst.test;
    // The test's own name is held to the same rule when it stands in; with no name node to point
    // at, the error gives the instance's first line.
    if (!isInstanceName(inst.name))
        throw PlanError{nameNode ? lineOf(*nameNode) : inst.line,
                        "instance name " + quoted(inst.name) + " must be letters, digits, '_', '.' or '-'"};
    if (!params) return inst;

    ZAV_DESCRIPTOR *d = directoryTests()[index];
    std::vector<ZAV_PARAM *> table_ = paramsOf(d);
    // Each entry holds the input's position in the test's table, then its name and value text; the
    // position serves only for sorting.
    std::vector<std::pair<size_t, std::pair<std::string, std::string>>> given;
    for (const auto &[key, value] : *params->as_table()) {
        std::string name(key.str());
        auto it = std::find_if(table_.begin(), table_.end(), [&](ZAV_PARAM *p) { return name == p->name; });
        // A name that is unknown or belongs to an output gets an empty text, leaving it to
        // planInputs to refuse it in its own words.
        std::string text = it != table_.end() && isInput(**it) ? valueText(**it, value, inst.test) : "";
        try {
            // This is called only for its refusal and its result is dropped. Checking one override
            // at a time lets the error name the line of that very value.
            planInputs(d, {name + "=" + text});
        } catch (const BadInput &e) {
            throw PlanError{lineOf(value), e.what()};
        }
        // This counts on planInputs having thrown for a name outside the table; end() would give a
        // position one past the last.
        given.push_back({static_cast<size_t>(it - table_.begin()), {name, text}});
    }
    // The overrides arrive sorted by key and leave in table order: if "a" is the table's third
    // input and "b" its first, "b" comes first. TOML forbids repeated keys, so no two positions
    // are equal.
    std::sort(given.begin(), given.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (auto &g : given) inst.overrides.push_back(std::move(g.second));
    return inst;
}

Plan readPlan(const toml::table &root)
{
    Plan plan;
    for (const auto &[key, node] : root) {
        std::string k(key.str());
        if (k == "name" || k == "description") {
            if (!node.is_string()) throw PlanError{lineOf(node), quoted(k) + " must be a string, not " + kindOf(node)};
            (k == "name" ? plan.name : plan.description) = node.as_string()->get();
        } else if (k != "instance") {
            throw PlanError{lineOf(node), "unknown key " + quoted(k) + " (keys: name, description, [[instance]])"};
        }
    }
    const toml::node *list = root.get("instance");
    if (!list) throw PlanError{1, "the plan lists no [[instance]]"};
    // A single [instance] table is refused here, and so is an empty array, which toml++ does not
    // count as an array of tables.
    if (!list->is_array_of_tables())
        throw PlanError{lineOf(*list), "\"instance\" must be a list of [[instance]] tables"};
    std::map<std::string, int> seen;
    for (const toml::node &node : *list->as_array()) {
        PlanInstance inst = readInstance(*node.as_table());
        // emplace keeps the first entry, so the message can name the line where the name was first
        // used. Names taken from the test count too: running one test twice needs a name for at
        // least one of the instances.
        if (auto [it, fresh] = seen.emplace(inst.name, inst.line); !fresh)
            throw PlanError{inst.line, "instance name " + quoted(inst.name) +
                                           " is already used by the instance at line " + std::to_string(it->second) +
                                           "; give this one a name of its own"};
        plan.instances.push_back(std::move(inst));
    }
    return plan;
}

}  // namespace

bool loadPlan(const std::string &path, Plan *plan, std::string *error)
{
    // Binary mode hands the parser the file's bytes without any newline translation.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read plan " + printable(path) + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parsePlan(text.str(), path, plan, error);
}

bool parsePlan(const std::string &text, const std::string &path, Plan *plan, std::string *error)
{
    try {
        toml::table root = toml::parse(text, path);
        // The plan is built in a local and moved to the caller only after all checks, which keeps
        // `*plan` untouched on a fault.
        Plan read = readPlan(root);
        read.path = path;
        // A plan without a name, or with an empty one, goes by its path.
        if (read.name.empty()) read.name = path;
        *plan = std::move(read);
        return true;
    } catch (const toml::parse_error &e) {
        *error = printable(path) + ":" + std::to_string(e.source().begin.line) + ": " + std::string(e.description());
    } catch (const PlanError &e) {
        *error = printable(path) + ":" + std::to_string(e.line) + ": " + e.reason;
    }
    return false;
}

Plan defaultPlan()
{
    Plan plan{"default", "", "every board test of the directory with its defaults, in directory order", {}};
    std::vector<ZAV_DESCRIPTOR *> tests = directoryTests();
    for (size_t i = 0; i < tests.size(); i++)
        if (drivesBoard(i)) plan.instances.push_back({tests[i]->name, tests[i]->name, {}, 0});
    return plan;
}

std::vector<std::string> overrideWords(const PlanInstance &instance)
{
    std::vector<std::string> words;
    for (const auto &[name, value] : instance.overrides) words.push_back(name + "=" + value);
    return words;
}

std::string instanceText(const PlanInstance &instance)
{
    std::string text = instance.test;
    for (const std::string &w : overrideWords(instance)) text += " " + w;
    return text;
}

}  // namespace zavrun
