// The duty cycle's runs judged, the one way the report and the documents' quotes both read
// them: each program's row at each share, made from its runs whatever order they were taken
// in; how two programs' rows compare; and why a run strays from its row.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model.hpp"

namespace bench {

// One program's runs at one share.
struct ShareRow {
    int percent = 0;
    std::vector<DutyRun> runs;
    double share_percent = 0;  // the median run's
    double lowest_percent = 0, highest_percent = 0;
    double spread_points = 0;          // median of the runs
    std::optional<double> steady_s;    // median of the runs; none where that is never
    double waiting_percent = 0;        // the most of any run
    bool contended = false;            // a run waited above the threshold: not the program's own

    double error() const { return share_percent - percent; }  // the median run's, signed
};

// A program's rows, by share from the lowest; none where the run has no run of it.
std::vector<ShareRow> share_rows(const Duty &duty, const std::string &program);
const ShareRow *row_at(const std::vector<ShareRow> &rows, int percent);

// How two programs' runs at one share stand, where neither row is contended: one nearer its target in every run than the
// other in any; else level, where their signed errors overlap and the data cannot tell the two
// apart; else apart, each off its own way, neither nearer in every run.
enum class Standing { first_nearer, second_nearer, level, apart };
Standing standing(const ShareRow &first, const ShareRow &second);

// A program's headline over its uncontended shares: the mean of each share's median run's
// absolute error, with the least and most of those; none where every share was contended.
struct Headline {
    std::size_t shares = 0;  // uncontended
    double mean_points = 0, least_points = 0, most_points = 0;
};
std::optional<Headline> headline(const std::vector<ShareRow> &rows);

// Why a run strays from its row, by what moves that program's share the way the run moved;
// empty where it does not stray. A program that sleeps in spinhog's pattern (`patterned`) loses
// share to waits, stolen time, switches and late sleeps, and gains it from spins that end late;
// for another, only what lowers a share is known.
std::string stray_cause(const DutyRun &run, const ShareRow &row, double stray_above_points,
                        double contended_above_waiting_percent, bool patterned);

}  // namespace bench
