/*
 * Turns the duty cycle's single runs into rows and judges them. share_rows groups one program's
 * runs by share and reduces each group to medians, extremes and a contended flag; the other
 * functions read those rows and keep no state. Ranges are taken without a check for emptiness,
 * which holds because share_rows makes a row only when it has a run to put in it.
 */
#include "duty_rows.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "markdown.hpp"
#include "statistics.hpp"

namespace bench {

namespace {

// The median over a row's runs of a figure some runs lack; none where every run lacks it.
std::optional<double> median_of(const std::vector<DutyRun> &runs,
                                std::optional<double> DutyRun::*figure)
{
    std::vector<double> values;
    for (const DutyRun &run : runs)
        if (run.*figure)
            values.push_back(*(run.*figure));
    return values.empty() ? std::nullopt : std::optional(median(values));
}

// Signed, so a row below its target gives negative bounds.
std::pair<double, double> error_range(const ShareRow &row)
{
    return {row.lowest_percent - row.percent, row.highest_percent - row.percent};
}

// The least and most absolute error of any run.
std::pair<double, double> distance_range(const ShareRow &row)
{
    std::vector<double> distances;
    for (const DutyRun &run : row.runs)
        distances.push_back(std::abs(run.share_percent - row.percent));
    return {*std::min_element(distances.begin(), distances.end()),
            *std::max_element(distances.begin(), distances.end())};
}

}  // namespace

std::vector<ShareRow> share_rows(const Duty &duty, const std::string &program)
{
    // The map is what sorts the rows by share, and the first run at a share creates its row.
    std::map<int, ShareRow> by_percent;
    for (const DutyRun &run : duty.runs)
        if (run.program == program) {
            by_percent[run.percent].percent = run.percent;
            by_percent[run.percent].runs.push_back(run);
        }
    std::vector<ShareRow> rows;
    for (auto &[percent, row] : by_percent) {
        std::vector<double> shares, spreads, steadies;
        for (const DutyRun &run : row.runs) {
            shares.push_back(run.share_percent);
            spreads.push_back(run.spread_points);
            // A run that never settled counts as infinity and sorts last: 1.0, 2.0 and never give
            // 2.0, while 1.0, never and never give none.
            steadies.push_back(run.steady_s.value_or(INFINITY));
            row.waiting_percent = std::max(row.waiting_percent, run.waiting_percent);
        }
        row.share_percent = median(shares);
        row.lowest_percent = *std::min_element(shares.begin(), shares.end());
        row.highest_percent = *std::max_element(shares.begin(), shares.end());
        row.spread_points = median(spreads);
        const double steady = median(steadies);
        row.steady_s = std::isinf(steady) ? std::nullopt : std::optional(steady);
        row.contended = row.waiting_percent > duty.contended_above_waiting_percent;
        rows.push_back(std::move(row));
    }
    return rows;
}

// Null where there is no such share. The pointer is good only while the caller's vector lives
// unchanged.
const ShareRow *row_at(const std::vector<ShareRow> &rows, int percent)
{
    const auto at = std::find_if(rows.begin(), rows.end(),
                                 [&](const ShareRow &row) { return row.percent == percent; });
    return at == rows.end() ? nullptr : &*at;
}

Standing standing(const ShareRow &first, const ShareRow &second)
{
    // Distances ignore the side of the target: 0.01 to 0.03 against 0.05 to 0.09 makes the first
    // nearer. Touching ranges decide nothing.
    const auto a = distance_range(first), b = distance_range(second);
    if (a.second < b.first)
        return Standing::first_nearer;
    if (b.second < a.first)
        return Standing::second_nearer;
    // Here the side counts: -0.05 to 0.01 and 0.00 to 0.04 overlap and are level, while -0.09 to
    // -0.03 and 0.02 to 0.05 are apart.
    const auto x = error_range(first), y = error_range(second);
    return x.first <= y.second && y.first <= x.second ? Standing::level : Standing::apart;
}

std::optional<Headline> headline(const std::vector<ShareRow> &rows)
{
    std::vector<double> errors;
    for (const ShareRow &row : rows)
        if (!row.contended)
            errors.push_back(std::abs(row.error()));
    // Also keeps the division and the extremes below from an empty list.
    if (errors.empty())
        return std::nullopt;
    double total = 0;
    for (double error : errors)
        total += error;
    return Headline{errors.size(), total / static_cast<double>(errors.size()),
                    *std::min_element(errors.begin(), errors.end()),
                    *std::max_element(errors.begin(), errors.end())};
}

std::string stray_cause(const DutyRun &run, const ShareRow &row, double stray_above_points,
                        double contended_above_waiting_percent, bool patterned)
{
    // Measured from the row's median, not from the target.
    const double off_points = run.share_percent - row.share_percent;
    if (std::abs(off_points) <= stray_above_points)
        return "";
    // A point of share is 1000 µs of each 100 ms cycle. A late sleep or spin explains the run
    // where it was later than its row's by at least half of what the run is off.
    const double off_us = std::abs(off_points) * 1000;
    // A run 0.30 points off is 300 µs off, so it has to be at least 150 µs later than the row's
    // median. What is returned is the run's own lateness, not the difference.
    const auto later_by = [&](std::optional<double> DutyRun::*figure) -> std::optional<double> {
        const auto row_median = median_of(row.runs, figure);
        if (!(run.*figure) || !row_median || *(run.*figure) - *row_median < off_us / 2)
            return std::nullopt;
        return *(run.*figure);
    };
    if (off_points > 0) {
        if (patterned)
            if (const auto late = later_by(&DutyRun::spin_late_mean_us))
                return format("its spins ended %.0f µs late on average", *late);
        return "none the machine shows";
    }
    // The first cause that fits is the only one named, so a run that both waited and was switched
    // out is put down to the wait.
    if (run.waiting_percent > contended_above_waiting_percent)
        return format("waited %.3f %% for a processor", run.waiting_percent);
    if (run.stolen_percent > 0)
        return format("the hypervisor took %.3f %%", run.stolen_percent);
    if (patterned)
        if (const auto late = later_by(&DutyRun::sleep_late_mean_us))
            return format("its sleeps ended %.0f µs late on average", *late);
    if (run.involuntary_switches > 0)
        return format("switched out %ld times", run.involuntary_switches);
    return "none the machine shows";
}

}  // namespace bench
