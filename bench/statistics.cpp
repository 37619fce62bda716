/*
 * Reduces a list of values to one figure, and turns a clock span into seconds. The functions that
 * need order sort their own copy, leaving the caller's untouched, and an empty list throws a
 * Failure.
 */
#include "statistics.hpp"

#include <algorithm>
#include <cmath>

#include "failure.hpp"

namespace bench {

namespace {

// A figure of no values would be a number made up: refuse it.
void refuse_empty(const std::vector<double> &values, const char *statistic)
{
    if (values.empty())
        throw Failure(std::string("the ") + statistic + " of no values");
}

}  // namespace

double median(std::vector<double> values)
{
    refuse_empty(values, "median");
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    // An even count averages the middle two: 1, 2, 3, 10 gives 2.5.
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double percentile(std::vector<double> values, double share)
{
    refuse_empty(values, "percentile");
    std::sort(values.begin(), values.end());
    // Rounds to the nearest rank without interpolating: a share of 0.9 over 20 values gives 17.6,
    // so index 17.
    const auto at = static_cast<size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

double standard_deviation(const std::vector<double> &values)
{
    refuse_empty(values, "standard deviation");
    double mean = 0;
    for (double v : values)
        mean += v / static_cast<double>(values.size());
    double variance = 0;
    // Divides by the count, not one less, so a single value gives 0.
    for (double v : values)
        variance += (v - mean) * (v - mean) / static_cast<double>(values.size());
    return std::sqrt(variance);
}

double seconds(std::chrono::steady_clock::duration span)
{
    return std::chrono::duration<double>(span).count();
}

}  // namespace bench
