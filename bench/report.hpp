// The report: the machine, then each figure in the order taken, in Markdown made from a run's
// model alone.
#pragma once

#include <ostream>

#include "model.hpp"

namespace bench {

// The commit the programs were built from, marked "-dirty" where the checkout had changes of
// its own, the machine the figures are taken with, and the peers and programs beside them.
Machine describe_machine();

void print_report(std::ostream &out, const Results &results);

}  // namespace bench
