// What the wake-up reference, wake_up.cpp, writes, read back: how late each wake-up came, and
// its own processor time at the end of each busy share, from inside.
#pragma once

#include <string>
#include <vector>

#include "trace.hpp"

namespace bench {

struct WakeUps {
    std::vector<double> timer_late_us;  // the signal that ends the spin
    std::vector<double> sleep_late_us;  // the end of the sleep
    std::vector<Point> marks;           // its processor time, at moments since it was started
};

// `started_s` is the moment it was started, on the monotonic clock its marks are taken on.
WakeUps read_wake_ups(const std::string &output, double started_s);

}  // namespace bench
