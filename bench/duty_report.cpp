// The duty cycle's part of the report, from the run's model alone: how it was measured, a row
// for each share and program, the headline, every run with what the machine did to it, and the
// runs beside a busy program.
#include <algorithm>
#include <cmath>
#include <map>

#include "commands.hpp"
#include "duty_rows.hpp"
#include "failure.hpp"
#include "figures.hpp"
#include "markdown.hpp"
#include "statistics.hpp"

namespace bench {

namespace {

// The programs at one share as the run had them, measurable or not.
std::vector<Command> commands_at(int percent, const Machine &machine)
{
    // Programs that could not be run stay in the list with the reason in `unavailable`, so
    // print_table and print_beside_busy can note them; the other callers pass the list through
    // measurable first.
    return as_run(duty_commands(percent), machine.programs);
}

// The shares measured, from the lowest.
std::vector<int> percents_of(const Duty &duty)
{
    // Runs may come in any order and repeat a share: 50, 10, 50 gives 10, 50. No runs give an
    // empty list; callers that take front() rely on print_duty having refused that case.
    std::vector<int> percents;
    for (const DutyRun &run : duty.runs)
        if (std::find(percents.begin(), percents.end(), run.percent) == percents.end())
            percents.push_back(run.percent);
    std::sort(percents.begin(), percents.end());
    return percents;
}

// An empty `steady_s` means the run never settled, so its length stands as the limit. The cast
// drops any fraction: a run of 20.5 s reads "not within 20 s".
std::string steady_text(const std::optional<double> &steady_s, double run_s)
{
    if (!steady_s)
        return "not within " + std::to_string(static_cast<int>(run_s)) + " s";
    return format("%.1f", *steady_s);
}

// Writes the heading that print_table's table stands under, so it has to run first. The 0.5 s
// window, the 1 point band and the 100 ms cycle are fixed words here, not read from the model, and
// have to be kept in step with the measuring by hand.
void print_method(std::ostream &out, const Duty &duty)
{
    out << "### Duty cycle\n\n";
    // The text goes through format, so a percent sign meant for the reader is doubled. The first
    // argument is the time left after the warm-up: a 12 s run with a 2 s warm-up reads 10.0 s.
    out << format(
        "Share of one processor over whole cycles (from the start of one sleep to the start "
        "of another) in %.1f s after a %.1f s warm-up: median of %d runs, and the lowest and "
        "highest run, alternating with stress-ng's `--cpu-load`. Instrument: %s. Its "
        "error is measured in the same run on a reference that spins and sleeps in spinhog's "
        "own pattern and measures its own share from inside, with its thread's processor "
        "clock: the instrument's share of the reference less the reference's own. The "
        "reference's own share at 100 %% is what the machine leaves a program that never "
        "sleeps, after interrupts and what a hypervisor takes. Spread is "
        "the standard deviation across 0.5 s of whole cycles. Steady after: the start of the "
        "first 0.5 s window, counted from the start, after which every window stays within 1 "
        "point of the target. Overshoot: the error as time per 100 ms cycle (1 point is "
        "1000 µs), against how late the machine ends the reference's spin.\n\n",
        duty.run_s - duty.warm_up_s, duty.warm_up_s, duty.runs_per_share,
        duty.instrument.c_str());
}

// A row for each share and program, the reference's own share and the instrument's error at
// each share, and the machine's wake-up latency beside them.
void print_table(std::ostream &out, const Results &results)
{
    const Duty &duty = results.duty;
    // One latency for all shares: it divides every overshoot in the table and is printed again in
    // the note at the end.
    const double timer_late_us = median(duty.timer_late_us);
    Table table{{"CPU_PERCENT", true},
                {"program", false},
                {"share (%)", true},
                {"runs (%)", true},
                {"error (points)", true},
                {"overshoot per cycle (µs)", true},
                {"× timer latency", true},
                {"spread (points)", true},
                {"steady after (s)", true}};
    // Rows by command id, kept between shares: share_rows works out every share of a program at
    // once, so one call per program is enough.
    std::map<std::string, std::vector<ShareRow>> rows;
    for (int percent : percents_of(duty)) {
        const std::string share = std::to_string(percent);
        for (const Command &command : commands_at(percent, results.machine)) {
            if (!command.unavailable.empty()) {
                table.add_note({share, command.name}, command.unavailable);
                continue;
            }
            if (!rows.count(command.id))
                rows[command.id] = share_rows(duty, command.id);
            // The pointer reaches into a vector held by the map. Adding another program's entry
            // does not move it, and the vectors are not changed once stored.
            const ShareRow *row = row_at(rows.at(command.id), percent);
            if (!row) {
                table.add_note({share, command.name}, "no run");
                continue;
            }
            const double error = row->error();
            // Overshoot is given only where the error can be set against the timer: the program
            // keeps the reference's pattern and its row is not contended. An error of +0.052
            // points is +52 µs of a 100 ms cycle, and against a median timer latency of 50 µs it
            // reads 1.04. Otherwise both cells stay empty.
            const bool bounded = command.in_reference_pattern && !row->contended;
            // A contended row keeps its share and range, but its error cell gives the highest wait
            // of its runs instead, so that time lost to waiting is not read as the program's
            // error.
            table.add({share, command.name, format("%.3f", row->share_percent),
                       format("%.3f to %.3f", row->lowest_percent, row->highest_percent),
                       row->contended
                           ? format("contended: %.1f %% run-queue wait", row->waiting_percent)
                           : format("%+.3f", error),
                       bounded ? format("%+.0f", error * 1000) : "",
                       bounded ? format("%.2f", std::abs(error) * 1000 / timer_late_us) : "",
                       format("%.3f", row->spread_points), steady_text(row->steady_s, duty.run_s)});
        }
        std::vector<double> inside;
        // Keeps the sign of the error furthest from zero: -0.004 and +0.003 leave -0.004, so the
        // note also tells which way the instrument errs.
        double largest = 0;
        for (const ReferenceRun &run : duty.reference_runs)
            if (run.percent == percent) {
                inside.push_back(run.own_share_percent);
                if (std::abs(run.instrument_error_points) > std::abs(largest))
                    largest = run.instrument_error_points;
            }
        if (!inside.empty())
            table.add_note({share, "reference, from inside"},
                           format("its own share %.3f %%; instrument error %+.4f points, the "
                                  "largest of %zu runs",
                                  median(inside), largest, inside.size()));
    }
    table.add_note({"all", "wake-up latency (reference)"},
                   format("timer ending the spin: median %.0f µs, 90th percentile %.0f µs; sleep: "
                          "median %.0f µs, 90th percentile %.0f µs",
                          timer_late_us, percentile(duty.timer_late_us, 0.9),
                          median(duty.sleep_late_us), percentile(duty.sleep_late_us, 0.9)));
    // Exactly one of three notes is written: the stated reason first, then the figures once the
    // optional is known to hold them, and the last where there is neither.
    const auto &cyclictest = duty.cyclictest;
    if (!cyclictest.unavailable.empty())
        table.add_note({"all", cyclictest.name}, cyclictest.unavailable);
    else if (cyclictest.min_avg_max_us)
        table.add_note({"all", "cyclictest `-t1 -i 100000` (cross-check)"},
                       "min / avg / max " + *cyclictest.min_avg_max_us + " µs");
    else
        table.add_note({"all", cyclictest.name}, "could not run");
    table.print(out);
}

// The runs whose moments came from polling, with polling's own error beside them.
void print_polled_runs(std::ostream &out, const Duty &duty)
{
    if (duty.polled_runs.empty())
        return;
    out << "The switch records missed a process of these runs, whose moments were found by "
           "polling instead, only as fine as the readings:";
    for (const std::string &run : duty.polled_runs)
        out << " " << run << ";";
    // The maximum of an empty list cannot be read, so this sentence is written only where errors
    // were recorded.
    if (!duty.polling_errors_points.empty())
        out << format(" polling's own error, measured on the reference in the same run, was at "
                      "most %.4f points.",
                      *std::max_element(duty.polling_errors_points.begin(),
                                        duty.polling_errors_points.end()));
    out << "\n\n";
}

// Where a program in spinhog's pattern leaves its floor, the reference's own share at that
// share, by more than a stray: by how much, and how late its median run's spins and sleeps
// ended beside the machine's wake-ups of the reference.
void print_floor(std::ostream &out, const Results &results)
{
    const Duty &duty = results.duty;
    for (const Command &command :
         measurable(commands_at(percents_of(duty).front(), results.machine))) {
        if (!command.in_reference_pattern)
            continue;
        std::vector<std::string> off;
        for (const ShareRow &row : share_rows(duty, command.id)) {
            // A floor the reference was kept from, waiting for the processor, is none.
            std::vector<double> floor;
            // One reference run above the threshold is enough to drop the share, just as one
            // waiting run makes a program's row contended.
            bool floor_contended = false;
            for (const ReferenceRun &run : duty.reference_runs)
                if (run.percent == row.percent) {
                    floor.push_back(run.own_share_percent);
                    floor_contended = floor_contended ||
                                      run.waiting_percent > duty.contended_above_waiting_percent;
                }
            // The empty test has to stand before median(floor) is worked out. With a floor of
            // 50.05 % and a limit of 0.2 points, a row at 50.30 % is 0.25 off and goes on, while
            // one at 50.20 % is passed over.
            if (floor.empty() || floor_contended || row.contended ||
                std::abs(row.share_percent - median(floor)) <= duty.stray_above_points)
                continue;
            // The median run's own lateness, where it has any.
            const DutyRun *middle = &row.runs.front();
            // Finds the run behind the row's share by exact equality, which holds when the median
            // is one of the runs' own figures. Where no run matches, the first stays; of equal
            // runs the last is taken.
            for (const DutyRun &run : row.runs)
                if (run.share_percent == row.share_percent)
                    middle = &run;
            // Each piece brings its own comma because it is set in straight after "points": "50 %
            // (+0.250 points, its spins 60 µs, its sleeps 55 µs late on average)".
            std::string late;
            if (middle->spin_late_mean_us)
                late += format(", its spins %.0f µs", *middle->spin_late_mean_us);
            if (middle->sleep_late_mean_us)
                late += format(", its sleeps %.0f µs", *middle->sleep_late_mean_us);
            off.push_back(format("%d %% (%+.3f points%s late on average)", row.percent,
                                 row.share_percent - median(floor), late.c_str()));
        }
        // Opens with a space, since it goes on in the paragraph that print_summary began and will
        // end.
        out << format(" %s's median run against the reference's own share at each share "
                      "where neither waited:",
                      command.name.c_str());
        if (off.empty())
            out << format(" within %.1f points at every one.", duty.stray_above_points);
        else
            out << format(" off by more than %.1f points at %s; the machine ended the "
                          "reference's spins %.0f µs and its sleeps %.0f µs late at the median.",
                          duty.stray_above_points, listed(off).c_str(),
                          median(duty.timer_late_us), median(duty.sleep_late_us));
    }
}

// The headline: each program's error over the shares, made from each share's median run, and
// how the two programs' runs stand at each share, beside the instrument's error.
void print_summary(std::ostream &out, const Results &results)
{
    const Duty &duty = results.duty;
    double largest = 0;
    for (const ReferenceRun &run : duty.reference_runs)
        largest = std::max(largest, std::abs(run.instrument_error_points));
    out << format("Instrument error: at most %.4f points at any share.", largest);
    const auto programs = measurable(commands_at(percents_of(duty).front(), results.machine));
    out << " Each share's median run's absolute error, as the mean over the uncontended shares, "
           "and the least and most of those:";
    // Tells whether a program has been named yet: it puts a semicolon before later ones, and at
    // the end chooses between a full stop and the sentence for no result. A program whose every
    // share was contended has no headline and is left out.
    bool any = false;
    for (const Command &command : programs)
        if (const auto line = headline(share_rows(duty, command.id))) {
            out << format("%s %s %.3f points (%.3f to %.3f) over %zu shares", any ? ";" : "",
                          command.name.c_str(), line->mean_points, line->least_points,
                          line->most_points, line->shares);
            any = true;
        }
    out << (any ? "." : " none: every row was contended; run it again on an idle machine.");
    // Where two programs were measured, how their runs stand, share by share.
    if (programs.size() == 2) {
        // Both lists are kept in variables because `other` points into the second. Walking the
        // first from its lowest share keeps each group's shares in order. A share is left out
        // where the second program has no row or either row is contended, as standing does not
        // check that itself.
        const auto first = share_rows(duty, programs[0].id),
                   second = share_rows(duty, programs[1].id);
        std::map<Standing, std::vector<std::string>> by_standing;
        for (const ShareRow &row : first)
            if (const ShareRow *other = row_at(second, row.percent);
                other && !row.contended && !other->contended)
                by_standing[standing(row, *other)].push_back(std::to_string(row.percent));
        // Fixes the order and words of the sentences; the loop below prints only those some share
        // fell into. With 10 and 50 level and 90 nearer for the first program, two sentences come
        // out, the one for 90 first.
        const std::pair<Standing, std::string> said[] = {
            {Standing::first_nearer, programs[0].name + " nearer its target in every run"},
            {Standing::second_nearer, programs[1].name + " nearer its target in every run"},
            {Standing::level, "level, their signed errors overlapping"},
            {Standing::apart, "apart, neither nearer in every run"}};
        for (const auto &[which, text] : said)
            if (by_standing.count(which))
                out << format(" At %s %%: %s.", listed(by_standing.at(which)).c_str(),
                              text.c_str());
    }
    print_floor(out, results);
    out << "\n\n";
}

// Every run of every program, with what the machine did to it, so that a run that strays from
// its row can be told from the program.
void print_runs(std::ostream &out, const Results &results)
{
    const Duty &duty = results.duty;
    out << "### Duty cycle: each run\n\n";
    // The two thresholds printed here are the same fields handed to stray_cause below, so text and
    // column agree on them. The causes and their order are plain words, to be kept in step with
    // stray_cause by hand.
    out << format(
        "Each run, and what the machine did to it after the warm-up: the share of the time it "
        "waited for a processor, how often it was switched out while it could run, the share "
        "of its processor's time the hypervisor took, where the kernel counts it, and, where "
        "the program sleeps in spinhog's pattern, how late its sleeps and spins ended on "
        "average and at the most: a sleep from leaving its processor of its own accord to "
        "coming back, less the idle share asked; a spin from coming back to leaving again, "
        "less the busy share asked. A run more than %.1f points from the median of its row "
        "strays, and its cause is one that moves the share the way the run moved. Below its "
        "row: a wait above %.1f %%, time the hypervisor took, sleeps that ended later than "
        "its row's by at least half of what the run is off (a point is 1000 µs a cycle), or a "
        "switch. Above its row: spins that ended later than its row's by as much; of a peer, "
        "nothing here tells what raises its share. Where none fits, the cause is none that "
        "the machine shows, which leaves the program.\n\n",
        duty.stray_above_points, duty.contended_above_waiting_percent);
    Table table{{"CPU_PERCENT", true},
                {"program", false},
                {"run", true},
                {"share (%)", true},
                {"run-queue wait (%)", true},
                {"involuntary switches", true},
                {"stolen (%)", true},
                {"sleep ends late, mean / most (µs)", true},
                {"spin ends late, mean / most (µs)", true},
                {"strays: cause", false}};
    // The mean alone decides whether the cell is filled; `most` is then read unchecked, so the two
    // have to be set together.
    const auto late = [](const std::optional<double> &mean, const std::optional<double> &most) {
        return mean ? format("%.0f / %.0f", *mean, *most) : std::string();
    };
    for (int percent : percents_of(duty))
        for (const Command &command : measurable(commands_at(percent, results.machine))) {
            // Held in a local for the whole body because `row` points into it. A program without a
            // run at this share is passed over, as print_table has already noted it.
            const auto rows = share_rows(duty, command.id);
            const ShareRow *row = row_at(rows, percent);
            if (!row)
                continue;
            // Every run is listed, straying or not. stray_cause needs the whole row to measure the
            // run against the row's medians, and its empty answer leaves the last cell blank.
            for (const DutyRun &run : row->runs)
                table.add({std::to_string(percent), command.name, std::to_string(run.run),
                           format("%.3f", run.share_percent),
                           format("%.3f", run.waiting_percent),
                           std::to_string(run.involuntary_switches),
                           format("%.3f", run.stolen_percent),
                           late(run.sleep_late_mean_us, run.sleep_late_most_us),
                           late(run.spin_late_mean_us, run.spin_late_most_us),
                           stray_cause(run, *row, duty.stray_above_points,
                                       duty.contended_above_waiting_percent,
                                       command.in_reference_pattern)});
        }
    table.print(out);
}

// The share at one percentage with the processor kept busy by another program: what a
// wall-clock timer that ends each spin makes of the time the load waits for it.
void print_beside_busy(std::ostream &out, const Results &results)
{
    const auto &beside = results.duty.beside_busy;
    out << "### Duty cycle beside a busy program\n\n";
    out << format(
        "At %d %%, with `%s` started first on the same processor and kept running: the share "
        "over whole cycles after the warm-up and the share of that time the load waited for "
        "the processor, median of %d runs, and the lowest and highest run. Each spin ends by "
        "the clock on the wall, not by the processor time the load had, so time spent waiting "
        "counts against the share.\n\n",
        beside.percent, beside.neighbour.c_str(), results.duty.runs_per_share);
    Table table{{"CPU_PERCENT", true},
                {"program", false},
                {"share (%)", true},
                {"runs (%)", true},
                {"run-queue wait (%)", true}};
    const std::string share = std::to_string(beside.percent);
    // The list is not passed through measurable, so a program that could not be run still gets a
    // note.
    for (const Command &command : commands_at(beside.percent, results.machine)) {
        // The medians of share and wait are taken apart, so the two figures in a row may come from
        // different runs: shares 40, 45, 50 with waits 9, 2, 5 give 45 and 5.
        std::vector<double> shares, waits;
        for (const BusyRun &run : beside.runs)
            if (run.program == command.id) {
                shares.push_back(run.share_percent);
                waits.push_back(run.waiting_percent);
            }
        // Has to come before the median and the extremes, which need at least one run.
        if (shares.empty()) {
            table.add_note({share, command.name},
                           command.unavailable.empty() ? "no run" : command.unavailable);
            continue;
        }
        table.add({share, command.name, format("%.3f", median(shares)),
                   format("%.3f to %.3f", *std::min_element(shares.begin(), shares.end()),
                          *std::max_element(shares.begin(), shares.end())),
                   format("%.3f", median(waits))});
    }
    table.print(out);
}

}  // namespace

// Writes the whole section in reading order. The check comes before any output, so missing data
// leaves no half section on the stream, and it guards the front() calls in print_summary and
// print_floor. The polled runs and the summary follow the table as paragraphs under the heading
// from print_method.
void print_duty(std::ostream &out, const Results &results)
{
    if (results.duty.runs.empty())
        throw Failure("the run's data has no duty cycle run");
    print_method(out, results.duty);
    print_table(out, results);
    print_polled_runs(out, results.duty);
    print_summary(out, results);
    print_runs(out, results);
    print_beside_busy(out, results);
}

}  // namespace bench
