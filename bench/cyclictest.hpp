// rt-tests' cyclictest, the cross-check on how late this machine wakes a sleeper: its command
// for a thread that sleeps 100 ms at a time, and its summary read back.
#pragma once

#include <optional>
#include <string>

#include "commands.hpp"

namespace bench {

Command cyclictest_command(int cycles);

// "MIN / AVG / MAX" in µs from what it wrote; nothing when it wrote no summary.
std::optional<std::string> read_cyclictest(const std::string &output);

}  // namespace bench
