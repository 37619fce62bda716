// The few statistics the figures are given in.
#pragma once

#include <chrono>
#include <map>
#include <vector>

namespace bench {

double median(std::vector<double> values);
// The value below which the given share of the values lie, 0 to 1.
double percentile(std::vector<double> values, double share);
double standard_deviation(const std::vector<double> &values);
double seconds(std::chrono::steady_clock::duration span);

// The duty cycle's headline: each run's mean absolute error, in points, over the shares given,
// which hold each run's share of a processor in run order, by the CPU_PERCENT asked. Run i is
// the i-th at every share. The caller gives only the shares that are the program's own.
std::vector<double> mean_errors_by_run(const std::map<int, std::vector<double>> &by_percent);

}  // namespace bench
