// The few statistics the figures are given in.
#pragma once

#include <chrono>
#include <vector>

namespace bench {

double median(std::vector<double> values);
// The value below which the given share of the values lie, 0 to 1.
double percentile(std::vector<double> values, double share);
double standard_deviation(const std::vector<double> &values);
double seconds(std::chrono::steady_clock::duration span);

}  // namespace bench
