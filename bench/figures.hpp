// The figures hogbench takes, one function each; main lists them in the order they are taken.
// Each prints its Markdown table; the figure writers leave the samples behind a figure as CSV.
#pragma once

#include <filesystem>

#include "settings.hpp"

namespace bench {

// spinhog's share over whole cycles beside stress-ng's, bounded by how late the machine wakes
// a sleeper in spinhog's own pattern, with the instrument's own error measured beside them. The
// figure's CSV comes from the samples the table was judged from.
void report_duty(const Settings &settings);
void write_duty_figure(const std::filesystem::path &dir, const Settings &settings);

// How fast a block becomes resident, bounded by first touch and by the kernel's populate.
void report_fill(const Settings &settings);
void write_fill_figure(const std::filesystem::path &dir);

// What holding a block costs besides the block, bounded by nothing at all.
void report_hold(const Settings &settings);

// Spawn to reaped, bounded by a static program that only exits.
void report_start(const Settings &settings);

}  // namespace bench
