// The conformance check of the product list: every board test has each
// step of docs/adding-a-test.md that the tree and the suite's tables can
// show. Reports problems, one line each, e.g.
//   "gate_probe: no unit-test file tests/disc/gate_probe_test.cpp".
#ifndef CONFORMANCE_H
#define CONFORMANCE_H

#include "fault_coverage.h"
#include "healthy_calibration.h"
#include "product_list.h"

#include <filesystem>
#include <string>
#include <vector>

namespace conformance {

// What is checked: the product list's rows, the repository they belong to,
// and the suite's tables.
struct Inputs {
    std::vector<zavlist::Row> rows;
    std::filesystem::path root;
    std::vector<calibration::HealthyRange> calibration;
    std::vector<zavrun::MustFail> mustFail;
    std::vector<zavrun::NotCatchable> notCatchable;
};

// For every board test of `in.rows` (host tests need none of it):
//   - its unit tests in tests/<family>/<test>_test.cpp, listed in
//     tests/<family>/CMakeLists.txt;
//   - its family's folder added by tests/CMakeLists.txt, with the family's
//     tests/<family>/<family>_test_support.h (reported once per family);
//   - at least one row in the healthy calibration table;
//   - a fault profile that must fail it, or a written reason why none can
//     (not both).
// Also every calibration row must name a board test of the list. Returns
// the problems found, in list order; empty when there are none.
std::vector<std::string> check(const Inputs &in);

}  // namespace conformance

#endif
