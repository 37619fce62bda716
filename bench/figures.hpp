// The figures hogbench takes, one function each; main lists them in the order they are taken.
// Each keeps its runs in the reporter's data, and prints its part of the report from that data
// alone. Those with a drawn figure return the samples it is drawn from, which its writer leaves
// as CSV.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "report.hpp"
#include "settings.hpp"
#include "trace.hpp"

namespace bench {

// spinhog's share over whole cycles beside stress-ng's, bounded by how late the machine wakes
// a sleeper in spinhog's own pattern, with the instrument's own error measured beside them. The
// figure follows each program's share over its first run at one share.
struct DutyFigure {
    int percent = 0;
    std::vector<std::pair<std::string, std::vector<Point>>> traces;  // by the tables' name
};
DutyFigure report_duty(const Settings &settings, const Reporter &reporter);
void print_duty(std::ostream &out, const Json &data);
void write_duty_figure(const std::filesystem::path &dir, const Settings &settings,
                       const DutyFigure &figure);

// How fast a block becomes resident, bounded by first touch and by the kernel's populate. The
// figure follows each program's resident memory as it fills the first size.
struct FillFigure {
    // By the tables' name: seconds since the start, and resident KiB then.
    std::vector<std::pair<std::string, std::vector<std::pair<double, long>>>> traces;
};
FillFigure report_fill(const Settings &settings, const Reporter &reporter);
void print_fill(std::ostream &out, const Json &data);
void write_fill_figure(const std::filesystem::path &dir, const FillFigure &figure);

// What holding a block costs besides the block, bounded by nothing at all.
void report_hold(const Settings &settings, const Reporter &reporter);
void print_hold(std::ostream &out, const Json &data);

// Spawn to reaped, bounded by a static program that only exits.
void report_start(const Settings &settings, const Reporter &reporter);
void print_start(std::ostream &out, const Json &data);

}  // namespace bench
