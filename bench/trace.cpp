#include "trace.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "failure.hpp"

namespace bench {

namespace {

// When the load as a whole left its processor (on is false) or came back to it (true), and
// whether it left to sleep rather than being made to wait.
struct Change {
    double t_s;
    bool on;
    bool sleeps;
};

// A reading's span: /proc is read a process at a time, so a switch may fall within it.
double begun(const Point &reading) { return reading.t_s - reading.read_s / 2; }
double ended(const Point &reading) { return reading.t_s + reading.read_s / 2; }

std::vector<Change> changes_recorded(const std::vector<Switch> &switches)
{
    std::vector<Change> changes;
    std::set<pid_t> on_processor;
    bool started = false;  // until its first switch, the program runs from its exec
    for (const Switch &at : switches) {
        const bool was_on = !on_processor.empty() || !started;
        started = true;
        if (at.out)
            on_processor.erase(at.tid);
        else
            on_processor.insert(at.tid);
        if (was_on && on_processor.empty())
            changes.push_back({at.t_s, false, !at.preempted});
        else if (!was_on && !on_processor.empty())
            changes.push_back({at.t_s, true, false});
    }
    return changes;
}

std::vector<Change> changes_polled(const std::vector<Point> &readings)
{
    std::vector<Change> changes;
    for (size_t j = 1; j < readings.size(); ++j)
        if (readings[j - 1].running != readings[j].running)
            changes.push_back({(readings[j - 1].t_s + readings[j].t_s) / 2, readings[j].running,
                               !readings[j].running});
    return changes;
}

struct Built {
    Trace trace;
    bool consistent = true;  // no reading grew while the load was off its processor
};

Built build(const std::vector<Point> &readings, const std::vector<Change> &changes)
{
    Built built;
    auto &points = built.trace.points;
    size_t next = 0;  // the first change after the reading at hand began
    bool on = true;
    const Point *exact_off = nullptr;  // the reading before, where it was taken with the load off
    for (size_t j = 0; j < readings.size(); ++j) {
        const Point &reading = readings[j];
        bool changed = false;  // since the reading before
        for (; next < changes.size() && changes[next].t_s <= begun(reading); ++next) {
            on = changes[next].on;
            changed = true;
        }
        // The load switched while it was read: the reading may hold either side of the switch.
        if (next < changes.size() && changes[next].t_s <= ended(reading)) {
            exact_off = nullptr;
            continue;
        }
        if (!on) {
            if (!changed && exact_off && reading.ns != exact_off->ns)
                built.consistent = false;
            points.push_back({reading.t_s, reading.ns});
            exact_off = &reading;
        } else {
            if (j > 0 && !changed && reading.ns != readings[j - 1].ns)
                points.push_back({(readings[j - 1].t_s + reading.t_s) / 2, reading.ns});
            exact_off = nullptr;
        }
    }
    for (size_t k = 0; k < changes.size(); ++k) {
        const Change &change = changes[k];
        if (change.sleeps)
            built.trace.sleep_starts_s.push_back(change.t_s);
        const double until_s = k + 1 < changes.size() ? changes[k + 1].t_s
                                                      : std::numeric_limits<double>::infinity();
        const double since_s = k > 0 ? changes[k - 1].t_s : 0;
        if (!change.on) {
            // Its time as it left: the first reading after, taken before it came back.
            const auto after = std::partition_point(
                readings.begin(), readings.end(),
                [&](const Point &reading) { return begun(reading) < change.t_s; });
            if (after != readings.end() && ended(*after) <= until_s)
                points.push_back({change.t_s, after->ns});
        } else {
            // Its time as it came back: the last reading before, taken after it left.
            const auto after = std::partition_point(
                readings.begin(), readings.end(),
                [&](const Point &reading) { return ended(reading) < change.t_s; });
            if (after != readings.begin() && begun(*(after - 1)) >= since_s)
                points.push_back({change.t_s, (after - 1)->ns});
        }
    }
    std::sort(points.begin(), points.end(),
              [](const Point &a, const Point &b) { return a.t_s < b.t_s; });
    if (points.empty())
        throw Failure("no reading of the load's processor time was exact");
    return built;
}

double cpu_at(const std::vector<Point> &points, double t_s)
{
    auto after = std::lower_bound(points.begin(), points.end(), t_s,
                                  [](const Point &p, double at_s) { return p.t_s < at_s; });
    if (after == points.begin())
        return static_cast<double>(after->ns);
    if (after == points.end())
        return static_cast<double>(points.back().ns);
    const Point &before = *(after - 1);
    if (after->t_s == before.t_s)
        return static_cast<double>(after->ns);
    const double part = (t_s - before.t_s) / (after->t_s - before.t_s);
    return static_cast<double>(before.ns) +
           part * (static_cast<double>(after->ns) - static_cast<double>(before.ns));
}

}  // namespace

Trace trace_of(const std::vector<Point> &readings, const std::vector<Switch> &switches)
{
    if (!switches.empty()) {
        Built built = build(readings, changes_recorded(switches));
        if (built.consistent)
            return built.trace;
    }
    Trace trace = build(readings, changes_polled(readings)).trace;
    trace.polled = true;
    return trace;
}

double share_in(const std::vector<Point> &points, double from_s, double to_s)
{
    return 100.0 * (cpu_at(points, to_s) - cpu_at(points, from_s)) / 1e9 / (to_s - from_s);
}

}  // namespace bench
