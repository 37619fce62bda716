// The figures the README quotes from the benchmark are read here from the stored report: each
// quoted figure, and each sentence that sums up many rows, is made again from the report's rows
// and must stand in the README as made. Every number in the passages that quote the report must
// be one of them, so that a figure changed by one digit, or added by hand, fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "harness.hpp"
#include "text.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path source_dir = SOURCE_DIR;

using Row = std::vector<std::string>;

// The report's tables, by the heading they stand under, without their header lines; and its
// text.
struct Report {
    std::map<std::string, std::vector<Row>> tables;
    std::string text;
};


Row cells_of(const std::string &line)
{
    Row cells;
    std::stringstream in(line.substr(1));
    for (std::string cell; std::getline(in, cell, '|');)
        cells.push_back(text::trimmed(cell));
    return cells;
}

Report read_report(const std::string &text)
{
    Report report{{}, text};
    std::stringstream in(text);
    std::string heading;
    bool header = false;  // the next table line names the columns
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("### ", 0) == 0) {
            heading = line.substr(4);
            header = true;
        } else if (line.rfind("|", 0) == 0) {
            if (header)
                header = false;
            else if (line.find("---") == std::string::npos)
                report.tables[heading].push_back(cells_of(line));
        }
    }
    return report;
}

double number(const std::string &text) { return std::stod(text); }

std::string fixed(double value, int decimals)
{
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(decimals);
    out << value;
    return out.str();
}

// "1, 50 and 90"
std::string listed(const std::vector<std::string> &items)
{
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return text;
}

// The first group of `pattern` in the report's text; fails the test when there is none.
std::string found(const Report &report, const std::string &pattern, std::size_t group = 1)
{
    std::smatch match;
    if (!std::regex_search(report.text, match, std::regex(pattern))) {
        ADD_FAILURE() << "the report says nothing that matches " << pattern;
        return "?";
    }
    return match[group];
}

// One program's duty-cycle rows, as numbers.
struct Duty {
    int target;
    double share, lowest, highest, error, latency_times, spread;
    std::string steady;  // seconds, or why there is no figure
};

std::vector<Duty> duty_of(const Report &report, const std::string &program)
{
    std::vector<Duty> rows;
    for (const auto &row : report.tables.at("Duty cycle")) {
        if (row.size() < 9 || row[1] != program)
            continue;
        const auto to = row[3].find(" to ");
        // A contended row gives the wait in place of its error, which its share still gives.
        const double share = number(row[2]);
        const double error = row[4].starts_with("contended") ? share - std::stoi(row[0])
                                                             : number(row[4]);
        rows.push_back({std::stoi(row[0]), share, number(row[3].substr(0, to)),
                        number(row[3].substr(to + 4)), error,
                        row[6].empty() ? 0 : number(row[6]), number(row[7]), row[8]});
    }
    return rows;
}

// The largest error, as points and the share it came at.
std::string largest_error(const std::vector<Duty> &rows)
{
    const auto worst = std::max_element(rows.begin(), rows.end(), [](auto &a, auto &b) {
        return std::abs(a.error) < std::abs(b.error);
    });
    return fixed(std::abs(worst->error), 3) + " points, at " + std::to_string(worst->target) +
           " %" + (worst->share == 0 ? ", where its worker never ran" : "");
}

std::string largest_single_run(const std::vector<Duty> &rows)
{
    double worst = -1;
    int at = 0;
    for (const auto &row : rows)
        for (double run : {row.lowest, row.highest})
            if (std::abs(run - row.target) > worst) {
                worst = std::abs(run - row.target);
                at = row.target;
            }
    return fixed(worst, 3) + " points, at " + std::to_string(at) + " %";
}

std::string spread(const std::vector<Duty> &rows)
{
    const auto [least, most] = std::minmax_element(
        rows.begin(), rows.end(), [](auto &a, auto &b) { return a.spread < b.spread; });
    return fixed(least->spread, 3) + " to " + fixed(most->spread, 3) + " points";
}

std::string steady(const std::vector<Duty> &rows)
{
    std::string never;
    int count = 0;
    double latest = 0;
    for (const auto &row : rows)
        if (row.steady.find_first_not_of("0123456789.") == std::string::npos)
            latest = std::max(latest, number(row.steady));
        else {
            never = row.steady;
            ++count;
        }
    if (count == 0)
        return fixed(latest, 1) + " s at the latest";
    return never + " at " + std::to_string(count) + " of " + std::to_string(rows.size()) +
           " shares";
}

// The least and most absolute error over a share's runs: a range that holds the target holds 0.
std::pair<double, double> error_range(const Duty &row)
{
    const double low = row.lowest - row.target, high = row.highest - row.target;
    if (low <= 0 && high >= 0)
        return {0, std::max(-low, high)};
    return std::minmax(std::abs(low), std::abs(high));
}

// The shares at which neither program's runs are all better than all of the other's.
std::vector<std::string> level_shares(const std::vector<Duty> &ours,
                                      const std::vector<Duty> &theirs)
{
    std::vector<std::string> level;
    for (const auto &mine : ours)
        for (const auto &other : theirs)
            if (mine.target == other.target) {
                const auto a = error_range(mine), b = error_range(other);
                if (a.first <= b.second && b.first <= a.second)
                    level.push_back(std::to_string(mine.target));
            }
    return level;
}

// A fill row: the median, its range, and whether it was contended.
struct Fill {
    double median, slowest, fastest;
    bool contended;
};

Fill fill_of(const Report &report, int size, const std::string &program)
{
    for (const auto &row : report.tables.at("Memory: fill"))
        if (row.size() == 4 && row[0] == std::to_string(size) && row[1] == program) {
            const auto to = row[3].find(" to ");
            return {number(row[2]), number(row[3].substr(0, to)), number(row[3].substr(to + 4)),
                    row[2].find("contended") != std::string::npos};
        }
    ADD_FAILURE() << "the report has no fill of " << size << " MiB by " << program;
    return {};
}

// "faster" or "slower" where the runs do not overlap, otherwise "level".
std::string compared(const Fill &one, const Fill &other)
{
    if (one.slowest > other.fastest)
        return "faster";
    if (one.fastest < other.slowest)
        return "slower";
    return "level";
}

std::string gib(int mib) { return std::to_string(mib / 1024) + " GiB"; }

std::string fill_cell(const Fill &fill)
{
    if (fill.contended)
        return fixed(fill.median, 3) + " GiB/s, contended";
    return fixed(fill.median, 3) + " GiB/s (" + fixed(fill.slowest, 3) + " to " +
           fixed(fill.fastest, 3) + ")";
}

Row hold_of(const Report &report, const std::string &program)
{
    for (const auto &row : report.tables.at("Memory: hold"))
        if (row.size() == 5 && row[0] == program)
            return row;
    ADD_FAILURE() << "the report holds nothing for " << program;
    return Row(5, "0");
}

std::string hold_time(const Row &row)
{
    const double ns = number(row[2]);
    return (ns == 0 ? "0" : fixed(ns / 1e9, 1) + " s") + ", " + row[4];
}

std::string startup_of(const Report &report, const std::string &program, std::size_t column)
{
    for (const auto &row : report.tables.at("Start-up"))
        if (row.size() == 4 && row[0] == program)
            return row[column];
    ADD_FAILURE() << "the report has no start-up of " << program;
    return "?";
}

// What the README must say, made from the report: its benchmark table, line by line, and the
// sentences around it and in its opening.
struct Quoted {
    std::vector<std::string> table;
    std::vector<std::string> sentences;
};

Quoted quoted(const Report &report)
{
    const auto ours = duty_of(report, "spinhog"), theirs = duty_of(report, "stress-ng");
    const int fill_size = 1024;
    const std::string mean_of = " ([0-9.]+) points \\(([0-9.]+) to ([0-9.]+)\\)";
    const auto off = [&](const std::string &program) {
        return found(report, program + mean_of, 1) + " points off";
    };
    const auto runs = [&](const std::string &program) {
        std::string range = "(";
        range += found(report, program + mean_of, 2) + " to ";
        return range + found(report, program + mean_of, 3) + ")";
    };
    const auto mean = [&](const std::string &program) {
        return found(report, program + mean_of, 1) + " points " + runs(program);
    };
    const auto instrument = found(report, "Instrument error: at most ([0-9.]+) points");
    const auto shares = std::to_string(ours.front().target) + " to " +
                        std::to_string(ours.back().target) + " %";
    const auto held = hold_of(report, "ramhog");
    const auto hold_seconds = found(report, "over ([0-9]+)\\.0 s once filled");
    const auto hold_size = gib(std::stoi(found(report, "Holding ([0-9]+) MiB")));
    // A Markdown table's row, an empty cell written "| |".
    const auto row = [](const std::vector<std::string> &cells) {
        std::string line = "|";
        for (const auto &cell : cells)
            line += cell.empty() ? " |" : " " + cell + " |";
        return line;
    };

    Quoted quoted;
    quoted.table = {
        "| | ramhog, spinhog | stress-ng | stress |",
        "|---|---|---|---|",
        row({"duty cycle, " + shares + ": mean absolute error", mean("spinhog"),
             mean("stress-ng"), ""}),
        row({"duty cycle: the instrument's own error, on a reference in the same run",
             "at most " + instrument + " points", "", ""}),
        row({"duty cycle: largest error at any share", largest_error(ours), largest_error(theirs),
             ""}),
        row({"duty cycle: largest error of any single run", largest_single_run(ours),
             largest_single_run(theirs), ""}),
        row({"duty cycle: spread of 0.5 s windows", spread(ours), spread(theirs), ""}),
        row({"duty cycle: every 0.5 s window within 1 point of the target, at every share, from",
             steady(ours), steady(theirs), ""}),
        row({"holding " + hold_size + ": resident above the request", held[1] + " KiB",
             hold_of(report, "stress-ng --vm-keep")[1] + " KiB",
             hold_of(report, "stress --vm-hang 0")[1] + " KiB"}),
        row({"holding " + hold_size + ": processor time over " + hold_seconds + " s, processes",
             hold_time(held), hold_time(hold_of(report, "stress-ng --vm-keep")),
             hold_time(hold_of(report, "stress --vm-hang 0"))}),
        row({"filling " + gib(fill_size), fill_cell(fill_of(report, fill_size, "ramhog")),
             fill_cell(fill_of(report, fill_size, "stress-ng --vm-keep")),
             fill_cell(fill_of(report, fill_size, "stress --vm-hang 0"))}),
        row({"start-up",
             startup_of(report, "ramhog", 1) + " µs, " + startup_of(report, "spinhog", 1) + " µs",
             "", ""}),
    };

    double latency_times = 0;
    for (const auto &duty : ours)
        latency_times = std::max(latency_times, duty.latency_times);
    const auto level = level_shares(ours, theirs);
    const auto stress = fill_of(report, fill_size, "stress --vm-hang 0");
    const auto ramhog = fill_of(report, fill_size, "ramhog");
    // "1 GiB slower and 4 GiB faster", or where both went alike, "1 and 4 GiB slower".
    std::vector<std::string> huge, sizes;
    for (const auto &size : {1024, 4096}) {
        sizes.push_back(std::to_string(size / 1024));
        huge.push_back(compared(fill_of(report, size, "ramhog with huge pages"),
                                fill_of(report, size, "ramhog")));
    }
    const auto huge_pages =
        huge[0] == huge[1] ? listed(sizes) + " GiB " + huge[0]
                           : sizes[0] + " GiB " + huge[0] + " and " + sizes[1] + " GiB " + huge[1];
    const auto executable = std::max(number(startup_of(report, "ramhog", 3)),
                                     number(startup_of(report, "spinhog", 3)));
    const std::string processors = found(report, ", ([0-9]+) processors,");
    const auto at_any_share = largest_error(ours);
    const auto single_run = largest_single_run(ours);
    quoted.sentences = {
        "of about " + std::to_string(std::lround(executable / 10) * 10) + " KiB",
        "Asked for " + std::to_string(ours.size()) + " shares from " + shares +
            ", spinhog's share was " + off("spinhog") + " on average " + runs("spinhog") +
            "; stress-ng's was " + off("stress-ng") + " " + runs("stress-ng") + ".",
        "spinhog was at most " + at_any_share.substr(0, at_any_share.find(',')) +
            " off at any one share, and " + single_run.substr(0, single_run.find(',')) +
            " in its worst single run.",
        "The instrument's own error, measured in the same run, was at most " + instrument +
            " points.",
        "ramhog held what was asked plus " + held[1] + " KiB",
        "on " +
            std::string(report.text.find(", a virtual machine.") != std::string::npos
                            ? "a virtual machine"
                            : "a machine") +
            " with " + processors + " processors (" + found(report, "Machine: (.*), [0-9]+ processors") +
            "), Linux " + found(report, "Linux ([0-9]+\\.[0-9]+)"),
        "the duty cycle's figures are the median of " +
            found(report, "median of ([0-9]+) runs, and the lowest") +
            " runs at each share and the fill's of " +
            found(report, "median of ([0-9]+) runs after one to warm up") +
            ", with the lowest and highest run in brackets; the hold is one run, and start-up "
            "the median of " +
            found(report, "median of ([0-9]+) runs, and the 10th") + ".",
        "The machine ends the reference's spin " +
            found(report, "ending the spin: median ([0-9]+) µs") +
            " µs late at the median and its sleep " + found(report, "sleep: median ([0-9]+) µs") +
            " µs late; spinhog's overshoot per cycle is at most " + fixed(latency_times, 2) +
            " times the first.",
        level.empty() ? "at no share are spinhog and stress-ng level."
                      : "at " + listed(level) + " % spinhog and stress-ng are level.",
        "stress fills " + gib(fill_size) + " " +
            (compared(stress, ramhog) == "level" ? "level with"
                                                 : compared(stress, ramhog) + " than") +
            " ramhog here",
        "which reaches " + fixed(fill_of(report, fill_size, "populate (reference)").median, 3) +
            " GiB/s.",
        "huge pages filled " + huge_pages + ".",
    };
    return quoted;
}

// The README's passages that quote the report: the opening's comparison, its bullets to the
// end of their list, and the Benchmark section, up to the next.
std::vector<std::string> passages(const std::string &readme)
{
    const auto exact = readme.find("- **Exact.**");
    const auto bench = readme.find("## Benchmark\n");
    if (exact == std::string::npos || bench == std::string::npos)
        return {};
    return {readme.substr(exact, readme.find("\n\n", exact) - exact),
            readme.substr(bench, readme.find("\n## ", bench + 1) - bench)};
}

// Text folded over lines reads as one line.
std::string unfolded(std::string text)
{
    std::replace(text.begin(), text.end(), '\n', ' ');
    for (std::size_t at; (at = text.find("  ")) != std::string::npos;)
        text.erase(at, 1);
    return text;
}

// What is wrong with the README against the report, a line each.
std::vector<std::string> mismatches(const std::string &readme, const std::string &report_text)
{
    const auto report = read_report(report_text);
    const auto expected = quoted(report);
    std::vector<std::string> faults;
    const auto parts = passages(readme);
    if (parts.size() != 2)
        return {"the README has no comparison or no Benchmark section"};
    std::string table;
    for (const auto &line : expected.table)
        table += line + "\n";
    if (parts[1].find(table) == std::string::npos)
        faults.push_back("the Benchmark section's table is not the report's:\n" + table);

    // Every number in these passages must stand inside the table or a quoted sentence, or in
    // the one example that explains what a point is.
    std::string text = unfolded(readme);
    const std::string example = "(a point is one percent of a processor: 30.1 % asked as 30 % "
                                "is 0.1 points off)";
    std::vector<std::pair<std::size_t, std::size_t>> covered;
    const auto cover = [&](const std::string &quote, bool required) {
        const auto at = text.find(quote);
        if (at == std::string::npos) {
            if (required)
                faults.push_back("the README does not say, as the report does: \"" + quote +
                                 "\"");
            return;
        }
        covered.emplace_back(at, at + quote.size());
    };
    cover(unfolded(table), false);
    cover(example, true);
    for (const auto &sentence : expected.sentences)
        cover(sentence, true);
    for (const auto &passage : parts) {
        const auto from = text.find(unfolded(passage));
        const std::string part = unfolded(passage);
        const std::regex figure("[0-9]+(\\.[0-9]+)?");
        for (auto it = std::sregex_iterator(part.begin(), part.end(), figure);
             it != std::sregex_iterator(); ++it) {
            const auto at = from + static_cast<std::size_t>(it->position());
            const bool inside = std::any_of(covered.begin(), covered.end(), [&](auto &span) {
                return span.first <= at && at < span.second;
            });
            if (!inside)
                faults.push_back("the README's \"" + it->str() + "\" in \"…" +
                                 part.substr(static_cast<std::size_t>(
                                                 std::max(0L, it->position() - 30)),
                                             60) +
                                 "…\" is no figure of the report");
        }
    }
    return faults;
}

const std::string readme = text::read_file((source_dir / "README.md").string());
const std::string report = text::read_file((source_dir / "docs/benchmark-report.md").string());

std::string joined(const std::vector<std::string> &lines)
{
    std::string text;
    for (const auto &line : lines)
        text += line + "\n";
    return text;
}

TEST(Figures, TheReadmeQuotesTheStoredReport)
{
    EXPECT_EQ(joined(mismatches(readme, report)), "");
}

// The check itself, on the README and report changed as a slip would change them: the first
// match of `pattern` in one of them replaced by `replacement` (std::regex_replace's format).
struct Slip {
    std::string name;
    std::string in;  // "readme" or "report"
    std::string pattern, replacement;
    std::string fault;  // part of the message expected
};

void PrintTo(const Slip &slip, std::ostream *os) { *os << slip.name; }

class Slips : public testing::TestWithParam<Slip> {};

TEST_P(Slips, AreCaught)
{
    const auto &slip = GetParam();
    std::string changed_readme = readme, changed_report = report;
    auto &text = slip.in == "readme" ? changed_readme : changed_report;
    const std::regex pattern(slip.pattern, std::regex::multiline);
    ASSERT_TRUE(std::regex_search(text, pattern)) << slip.pattern;
    text = std::regex_replace(text, pattern, slip.replacement);
    const auto faults = joined(mismatches(changed_readme, changed_report));
    EXPECT_NE(faults.find(slip.fault), std::string::npos) << faults;
}

INSTANTIATE_TEST_SUITE_P(
    Figures, Slips,
    testing::Values(
        // A digit added to a figure of the table, and to one of the opening.
        Slip{"OneDigitOfTheTable", "readme", "(resident above the request \\| [0-9]+)", "$011",
             "table is not"},
        Slip{"OneDigitOfTheOpening", "readme", "(spinhog's share was [0-9.]+)( points off on)",
             "$011$2", "does not say"},
        Slip{"AFigureAddedByHand", "readme", "ramhog held what was asked",
             "ramhog, 12 % smaller, held what was asked", "\"12\""},
        // stress-ng's runs all far from every target: at no share are the two level.
        Slip{"ASumThatNoLongerHolds", "report",
             "^(\\| [0-9]+ \\| stress-ng \\| [0-9.]+ \\| )[0-9.]+ to [0-9.]+",
             "$01200.000 to 200.000", "at no share"},
        // Another machine, and another count of runs: neither is typed in the README.
        Slip{"AnotherMachine", "report", "^Machine: [^,]*", "Machine: Another Processor",
             "Another Processor"},
        Slip{"AnotherCountOfRuns", "report", "median of [0-9]+ runs, and the lowest",
             "median of 5 runs, and the lowest", "median of 5 runs at each share"},
        // Huge pages far slower than ramhog at 4 GiB.
        Slip{"AComparisonTheRowsTurn", "report",
             "^\\| 4096 \\| ramhog with huge pages \\| [0-9.]+ \\| [0-9.]+ to [0-9.]+ \\|",
             "| 4096 | ramhog with huge pages | 0.010 | 0.009 to 0.011 |", "huge pages filled"}),
    [](const testing::TestParamInfo<Slip> &slip) { return slip.param.name; });

}  // namespace
