// The figures hogbench takes, one file or two each; main lists them in the order they are
// taken. Each measures into its part of the run's model and prints its part of the report from
// the model alone. Those with a drawn figure also return the samples it is drawn from, which its
// writer leaves as CSV.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "model.hpp"
#include "settings.hpp"
#include "trace.hpp"

namespace bench {

// Counts the planned measurements of one figure as they start, on a stream of its own where
// someone watches: "[duty 3/14] spinhog 30 %, run 2 of 3".
class Progress {
public:
    Progress(std::string figure, size_t planned, std::ostream *shown)
        : figure_(std::move(figure)), planned_(planned), shown_(shown)
    {
    }
    void step(const std::string &what);

private:
    std::string figure_;
    size_t planned_;
    std::ostream *shown_;
    size_t done_ = 0;
};

// spinhog's share over whole cycles beside stress-ng's, bounded by how late the machine wakes
// a sleeper in spinhog's own pattern, with the instrument's own error measured beside them. The
// figure follows each program's share over its first run at one share.
struct DutyFigure {
    std::vector<std::pair<std::string, std::vector<Point>>> traces;  // by the tables' name
};
Duty measure_duty(const Settings &settings, std::ostream *progress, DutyFigure &figure);
void print_duty(std::ostream &out, const Results &results);
void write_duty_figure(const std::filesystem::path &dir, const Settings &settings,
                       const DutyFigure &figure);

// How fast a block becomes resident, bounded by first touch and by the kernel's populate. The
// figure follows each program's resident memory as it fills the first size.
struct FillFigure {
    // By the tables' name: seconds since the start, and resident KiB then.
    std::vector<std::pair<std::string, std::vector<std::pair<double, long>>>> traces;
};
Fill measure_fill(const Settings &settings, std::ostream *progress, FillFigure &figure);
void print_fill(std::ostream &out, const Results &results);
void write_fill_figure(const std::filesystem::path &dir, const FillFigure &figure);

// What holding a block costs besides the block, bounded by nothing at all.
Hold measure_hold(const Settings &settings, std::ostream *progress);
void print_hold(std::ostream &out, const Results &results);

// Spawn to reaped, bounded by a static program that only exits.
std::vector<StartRun> measure_start(const Settings &settings, std::ostream *progress);
void print_start(std::ostream &out, const Results &results);

}  // namespace bench
