/*
 * Parses the wake-up reference's output word by word into lateness in microseconds and marks on
 * the load's own time scale.
 */
#include "wake_up_reader.hpp"

#include <sstream>

namespace bench {

WakeUps read_wake_ups(const std::string &output, double started_s)
{
    WakeUps wake_ups;
    std::istringstream lines(output);
    for (std::string kind; lines >> kind;) {
        long long first = 0, second = 0;
        lines >> first;
        if (kind == "timer")
            wake_ups.timer_late_us.push_back(static_cast<double>(first) / 1000);
        else if (kind == "sleep")
            wake_ups.sleep_late_us.push_back(static_cast<double>(first) / 1000);
        else if (kind == "mark" && lines >> second)
            wake_ups.marks.push_back(
                {static_cast<double>(first) / 1e9 - started_s, static_cast<std::uint64_t>(second)});
    }
    return wake_ups;
}

}  // namespace bench
