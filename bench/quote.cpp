/*
 * Turns the results of a run into the Markdown passages that the documents quote. The results are
 * first boiled down to named texts: values that go in as they are, and choices that name which
 * wording fits the data. The template is cut into pieces by its headings, each passage has its
 * names replaced, and the result is folded into lines. To renew a document, the text between its
 * markers is swapped for the passage made afresh and the rest is copied unchanged. Data the
 * sentences need but the run lacks, or a name the template gets wrong, ends the work with a
 * Failure, so no half-filled passage comes out.
 */
#include "quote.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "duty_rows.hpp"
#include "failure.hpp"
#include "markdown.hpp"
#include "statistics.hpp"

namespace bench {

namespace {

// The name follows the trailing space directly and runs up to " -->" and a line end, so this text
// and the search in requoted must change together.
const std::string begin_marker = "<!-- quoted from the benchmark: ";
const std::string end_marker = "<!-- end of quote -->";

// What the template is given: values by name, and for each choice the case the data makes.
struct Said {
    // Names here may hold only lower-case letters and underscores: the pattern in filled matches
    // nothing else, and a name with a digit would stay in the text in its braces.
    std::map<std::string, std::string> values;
    std::map<std::string, std::string> choices;

    // Fixes the decimals here, so the template cannot alter a figure's precision: 0.12345 with 3
    // decimals is stored as "0.123".
    void number(const std::string &name, double value, int decimals)
    {
        values[name] = format("%.*f", decimals, value);
    }
    void count(const std::string &name, long value) { values[name] = std::to_string(value); }
};

// "1 GiB", or "512 MiB" where it is not whole GiB.
std::string size_text(long mib)
{
    // 2048 gives "2 GiB", while 1536 is not a multiple of 1024 and stays "1536 MiB".
    return mib % 1024 == 0 ? std::to_string(mib / 1024) + " GiB" : std::to_string(mib) + " MiB";
}

std::vector<std::string> texts(const std::vector<int> &percents)
{
    std::vector<std::string> out;
    for (int percent : percents)
        out.push_back(std::to_string(percent));
    return out;
}

// A list of shares, as NAME_shares, and the choice NAME: whether it has any, "some" or "none".
void share_list(Said &said, const std::string &name, const std::vector<int> &percents)
{
    said.values[name + "_shares"] = listed(texts(percents));
    said.choices[name] = percents.empty() ? "none" : "some";
}

// One program's duty cycle, under its prefix: ours or theirs.
void say_duty(Said &said, const std::string &prefix, const std::vector<ShareRow> &rows,
              double run_s)
{
    // Refused first because the code below takes the front row and the least and most of the
    // spreads, none of which exist for an empty list.
    if (rows.empty())
        throw Failure(std::string("the run's data has no duty cycle of ") +
                      (prefix == "ours" ? "spinhog" : "stress-ng"));
    // Without a headline the choice is "contended" and the four figures below are not set. Only
    // the "made" case may name them, since filled throws on a name it does not find. The same
    // answer goes under two names so that a sentence and a table can word it differently.
    const auto line = headline(rows);
    said.choices[prefix + "_error"] = said.choices[prefix + "_table_error"] =
        line ? "made" : "contended";
    if (line) {
        said.number(prefix + "_mean", line->mean_points, 3);
        said.number(prefix + "_least", line->least_points, 3);
        said.number(prefix + "_most", line->most_points, 3);
        said.count(prefix + "_kept", static_cast<long>(line->shares));
    }
    // The row furthest from its asked share, by size and not by sign; of equal rows the first is
    // kept.
    const ShareRow *worst = &rows.front();
    // Starts below any possible distance, so the first run is taken even if it hit its share
    // exactly and single_at is a share that was really measured.
    double single = -1;
    int single_at = 0;
    std::vector<double> spreads;
    int never = 0;
    double latest = 0;
    for (const ShareRow &row : rows) {
        if (std::abs(row.error()) > std::abs(worst->error()))
            worst = &row;
        // Looks at single runs, where the search above looks at whole rows: one bad run can stand
        // out here though its row's error is small.
        for (const DutyRun &run : row.runs)
            if (std::abs(run.share_percent - row.percent) > single) {
                single = std::abs(run.share_percent - row.percent);
                single_at = row.percent;
            }
        spreads.push_back(row.spread_points);
        // A row without a steady time is counted in `never` and leaves `latest` alone. If no row
        // became steady, `latest` stays 0, and the "not_always" case is what tells the reader so.
        if (row.steady_s)
            latest = std::max(latest, *row.steady_s);
        else
            ++never;
    }
    said.number(prefix + "_worst", std::abs(worst->error()), 3);
    said.count(prefix + "_worst_at", worst->percent);
    // Exactly 0 means the worst row got no processor time at all, which the template words
    // differently from a share that was merely off.
    said.choices[prefix + "_worst_ran"] = worst->share_percent == 0 ? "never" : "ran";
    said.number(prefix + "_single", single, 3);
    said.count(prefix + "_single_at", single_at);
    said.number(prefix + "_spread_least", *std::min_element(spreads.begin(), spreads.end()), 3);
    said.number(prefix + "_spread_most", *std::max_element(spreads.begin(), spreads.end()), 3);
    said.choices[prefix + "_steady"] = never == 0 ? "always" : "not_always";
    said.number(prefix + "_steady_latest", latest, 1);
    said.count(prefix + "_unsteady", never);
    said.count("run_s", static_cast<long>(run_s));
}

// Gives a reference into the results, valid as long as they are. A missing size or program throws,
// so callers need not check.
const FillRun &fill_of(const Fill &fill, long mib, const std::string &program)
{
    for (const FillRun &run : fill.runs)
        if (run.mib == mib && run.program == program)
            return run;
    throw Failure("the run's data has no fill of " + std::to_string(mib) + " MiB by " + program);
}

// A fill's rate in GiB/s at its median run, and at its slowest and fastest.
struct Rate {
    double median, slowest, fastest;
};

Rate rate_of(const FillRun &run)
{
    // The longest time gives the slowest rate, hence the maximum for `slowest`. For 1024 MiB
    // filled in 0.25, 0.4 and 0.5 s, the median is 2.5 GiB/s, the slowest 2 and the fastest 4.
    const double gib = static_cast<double>(run.mib) / 1024;
    return {gib / median(run.fill_s), gib / *std::max_element(run.fill_s.begin(), run.fill_s.end()),
            gib / *std::min_element(run.fill_s.begin(), run.fill_s.end())};
}

// "faster" or "slower" where the runs do not overlap, otherwise "level".
std::string compared(const Rate &one, const Rate &other)
{
    // Judged by the extremes and not the medians: runs of 2 to 4 GiB/s are "faster" than runs of 1
    // to 1.5, but "level" with runs of 3 to 5. Ranges that only touch are level too, as both tests
    // are strict.
    if (one.slowest > other.fastest)
        return "faster";
    if (one.fastest < other.slowest)
        return "slower";
    return "level";
}

void say_fill(Said &said, const std::string &prefix, const FillRun &run)
{
    const Rate rate = rate_of(run);
    said.number(prefix + "_fill", rate.median, 3);
    said.number(prefix + "_fill_slowest", rate.slowest, 3);
    said.number(prefix + "_fill_fastest", rate.fastest, 3);
    // Tells the table whether the fill had the machine to itself; the rates above are given in
    // either case.
    said.choices[prefix + "_fill_cell"] = run.contended ? "contended" : "alone";
}

const HoldRun &hold_of(const Hold &hold, const std::string &program)
{
    for (const HoldRun &run : hold.runs)
        if (run.program == program)
            return run;
    throw Failure("the run's data holds nothing for " + program);
}

void say_hold(Said &said, const std::string &prefix, const HoldRun &run)
{
    said.count(prefix + "_above", run.above_request_kib);
    said.count(prefix + "_process_count", run.processes);
    said.choices[prefix + "_processes"] = run.processes == 1 ? "one" : "many";
    // Rounded to a tenth of a second, while the choice below tests the exact count: 30,000,000 ns
    // reads "0.0" yet is "some", so the wording can tell a little time from none.
    said.number(prefix + "_cpu_s", static_cast<double>(run.cpu_ns) / 1e9, 1);
    said.choices[prefix + "_cpu"] = said.choices[prefix + "_cpu_cell"] =
        run.cpu_ns == 0 ? "none" : "some";
}

const StartRun &start_of(const std::vector<StartRun> &start, const std::string &program)
{
    for (const StartRun &run : start)
        if (run.program == program)
            return run;
    throw Failure("the run's data has no start-up of " + program);
}

// Gathers every name the template may use, whether or not it uses it. A run that lacks one of the
// needed measurements is therefore refused whatever the template says.
Said said_of(const Results &results)
{
    Said said;
    const Machine &machine = results.machine;
    said.choices["machine"] = machine.virtual_machine ? "virtual" : "real";
    said.count("processors", machine.processors);
    said.values["processor"] = machine.processor;
    std::smatch version;
    // Keeps only the leading major and minor numbers: "6.8.0-45-generic" becomes "6.8". A release
    // that does not open that way gives an empty text.
    std::regex_search(machine.linux_release, version, std::regex("^[0-9]+\\.[0-9]+"));
    said.values["linux"] = version.str();

    const Duty &duty = results.duty;
    const auto ours = share_rows(duty, "spinhog"), theirs = share_rows(duty, "stress-ng-cpu");
    // Both calls come before the rows are used below: they throw on an empty list, which is what
    // lets `ours.front()` and `ours.back()` be taken unchecked. Those two are the lowest and
    // highest share only while the rows are in ascending order.
    say_duty(said, "ours", ours, duty.run_s);
    say_duty(said, "theirs", theirs, duty.run_s);
    said.count("shares", static_cast<long>(ours.size()));
    said.count("lowest_share", ours.front().percent);
    said.count("highest_share", ours.back().percent);
    said.count("runs_at_a_share", duty.runs_per_share);
    // Lists our shares by how they compare with the peer's. A share the peer has no row for, or
    // where either row was contended, is in no list, so the lists together may hold fewer shares
    // than were measured.
    std::map<Standing, std::vector<int>> standings;
    long runs = 0;
    for (const ShareRow &row : ours) {
        runs += static_cast<long>(row.runs.size());
        // A row the machine kept waiting is not its program's own to compare.
        if (const ShareRow *other = row_at(theirs, row.percent);
            other && !row.contended && !other->contended)
            standings[standing(row, *other)].push_back(row.percent);
    }
    said.count("ours_runs", runs);
    // Indexing makes an empty list for a standing that never came up, which share_list turns into
    // the choice "none".
    share_list(said, "ours_nearer", standings[Standing::first_nearer]);
    share_list(said, "theirs_nearer", standings[Standing::second_nearer]);
    share_list(said, "level", standings[Standing::level]);
    share_list(said, "apart", standings[Standing::apart]);

    // The largest error among the reference runs, whichever its sign; it stays 0 when there were
    // none.
    double instrument = 0;
    for (const ReferenceRun &run : duty.reference_runs)
        instrument = std::max(instrument, std::abs(run.instrument_error_points));
    said.number("instrument", instrument, 4);
    said.count("reference_runs", static_cast<long>(duty.reference_runs.size()));
    const double timer_late = median(duty.timer_late_us);
    said.number("timer_late", timer_late, 0);
    said.count("timer_wake_ups", static_cast<long>(duty.timer_late_us.size()));
    said.number("sleep_late", median(duty.sleep_late_us), 0);
    said.count("sleep_wake_ups", static_cast<long>(duty.sleep_late_us.size()));
    // spinhog's own sleeps: the least and most of its runs' means, and the latest of all.
    std::vector<double> means;
    double latest = 0;
    for (const ShareRow &row : ours)
        for (const DutyRun &run : row.runs)
            if (run.sleep_late_mean_us) {
                // Only the mean is tested, so a run that records a mean must record its latest
                // sleep as well.
                means.push_back(*run.sleep_late_mean_us);
                latest = std::max(latest, *run.sleep_late_most_us);
            }
    // Stops here because the least and the most below would be read from an empty list.
    if (means.empty())
        throw Failure("the run's data has no sleep of spinhog's");
    said.number("own_sleep_least", *std::min_element(means.begin(), means.end()), 0);
    said.number("own_sleep_most", *std::max_element(means.begin(), means.end()), 0);
    said.count("own_sleep_runs", static_cast<long>(means.size()));
    said.number("own_sleep_latest", latest, 0);
    // In thousandths of a percentage point, whole: an error of 0.012 points reads 12. The size is
    // taken, so a share that fell short counts as much as one that ran over, and contended rows
    // are left out.
    double overshoot = 0;
    for (const ShareRow &row : ours)
        if (!row.contended)
            overshoot = std::max(overshoot, std::abs(row.error()) * 1000);
    said.number("overshoot", overshoot, 0);

    const auto &beside = duty.beside_busy;
    said.values["neighbour"] = beside.neighbour;
    said.count("busy_percent", beside.percent);
    // The same figures for both programs, told apart by the prefix of their names.
    for (const auto &[prefix, program] : {std::pair{"busy_ours", "spinhog"},
                                          std::pair{"busy_theirs", "stress-ng-cpu"}}) {
        std::vector<double> shares, waits;
        for (const BusyRun &run : beside.runs)
            if (run.program == program) {
                shares.push_back(run.share_percent);
                waits.push_back(run.waiting_percent);
            }
        if (shares.empty())
            throw Failure(std::string("the run's data has no run of ") + program +
                          " beside a busy one");
        said.number(std::string(prefix) + "_share", median(shares), 1);
        said.number(std::string(prefix) + "_wait", median(waits), 1);
        said.number(std::string(prefix) + "_lowest",
                    *std::min_element(shares.begin(), shares.end()), 2);
        said.number(std::string(prefix) + "_highest",
                    *std::max_element(shares.begin(), shares.end()), 2);
        said.count(std::string(prefix) + "_runs", static_cast<long>(shares.size()));
    }

    const Fill &fill = results.fill;
    // The size the sentences speak of. The run must include it for all four programs below, or
    // fill_of throws.
    const long fill_mib = 1024;
    said.values["fill_size"] = size_text(fill_mib);
    said.count("fill_runs", fill.runs_per_size);
    const FillRun &ramhog = fill_of(fill, fill_mib, "ramhog"),
                  &stress = fill_of(fill, fill_mib, "stress-vm");
    say_fill(said, "ramhog", ramhog);
    say_fill(said, "stress_ng", fill_of(fill, fill_mib, "stress-ng-vm"));
    say_fill(said, "stress", stress);
    say_fill(said, "populate", fill_of(fill, fill_mib, "populate"));
    // Told from the side of stress: "faster" means that stress filled faster than ramhog.
    said.choices["stress_against_ramhog"] = compared(rate_of(stress), rate_of(ramhog));
    // What huge pages did to ramhog's fill, size by size.
    std::map<std::string, std::vector<std::string>> outcomes;
    // Told from the side of huge pages: "faster" means ramhog filled that size faster with them.
    // Each size lands in exactly one of the three lists.
    for (long mib : fill.sizes_mib)
        outcomes[compared(rate_of(fill_of(fill, mib, "ramhog-huge")),
                          rate_of(fill_of(fill, mib, "ramhog")))]
            .push_back(size_text(mib));
    // Goes through all three outcomes, not just those that occurred, so that each name exists for
    // the template; one with no sizes gets the choice "none".
    for (const std::string outcome : {"faster", "slower", "level"}) {
        said.values["huge_" + outcome + "_sizes"] = listed(outcomes[outcome]);
        said.choices["huge_" + outcome] = outcomes[outcome].empty() ? "none" : "some";
    }

    const Hold &hold = results.hold;
    said.values["hold_size"] = size_text(hold.mib);
    said.number("hold_s", hold.over_s, 0);
    say_hold(said, "ramhog", hold_of(hold, "ramhog"));
    say_hold(said, "stress_ng", hold_of(hold, "stress-ng-vm"));
    say_hold(said, "stress", hold_of(hold, "stress-vm"));

    double executable_kib = 0;
    for (const std::string program : {"ramhog", "spinhog"}) {
        const StartRun &start = start_of(results.start, program);
        said.number(program + "_start", median(start.runs_us), 0);
        // One figure stands for both programs: the larger executable, rounded below to the nearest
        // ten, so 847 KiB is told as 850.
        executable_kib = std::max(executable_kib, static_cast<double>(start.executable_kib));
    }
    said.count("start_runs", static_cast<long>(start_of(results.start, "ramhog").runs_us.size()));
    said.count("executable_kib", std::lround(executable_kib / 10) * 10);
    return said;
}

// The template's pieces: `## NAME` heads a passage, and `## NAME: CASE` one case of a choice.
// Lines that open with "<!--" are the writer's notes.
std::map<std::string, std::string> pieces_of(const std::string &words)
{
    std::map<std::string, std::string> pieces;
    std::istringstream lines(words);
    std::string *piece = nullptr;
    for (std::string line; std::getline(lines, line);) {
        // A heading turns the lines after it to its own piece, whose key is the whole heading
        // after "## ", case included. Lines before the first heading belong to no piece and are
        // dropped.
        if (line.starts_with("## "))
            piece = &pieces[line.substr(3)];
        else if (piece && !line.starts_with("<!--"))
            *piece += line + "\n";
    }
    return pieces;
}

// A piece with every `{NAME}` replaced by its value, or by the case the data makes of the
// choice of that name, itself filled in the same way.
std::string filled(const std::string &text, const Said &said,
                   const std::map<std::string, std::string> &pieces)
{
    static const std::regex name("\\{([a-z_]+)\\}");
    std::string out;
    auto from = text.cbegin();
    // Copies the text between two matches as it is, then the replacement; `from` marks where the
    // uncopied text begins.
    for (std::sregex_iterator at(text.begin(), text.end(), name), end; at != end; ++at) {
        out.append(from, (*at)[0].first);
        from = (*at)[0].second;
        const std::string key = (*at)[1];
        // Values are looked up first, so a name that is both a value and a choice would always
        // give the value.
        if (const auto value = said.values.find(key); value != said.values.end()) {
            out += value->second;
        } else if (const auto choice = said.choices.find(key); choice != said.choices.end()) {
            const auto piece = pieces.find(key + ": " + choice->second);
            if (piece == pieces.end())
                throw Failure("the quotes' template has no case \"" + choice->second +
                              "\" of {" + key + "}");
            // A case may name further values and choices, but must not lead back to its own
            // choice, or the recursion would not end. Line breaks and runs of spaces become single
            // spaces, since a case stands inside a sentence or a table row and a line break there
            // would split the row.
            std::istringstream words(filled(piece->second, said, pieces));
            std::string phrase;
            for (std::string word; words >> word;)
                phrase += (phrase.empty() ? "" : " ") + word;
            out += phrase;
        } else {
            throw Failure("the quotes' template names {" + key + "}, which the run does not give");
        }
    }
    return out.append(from, text.cend());
}

// A filled passage laid out as the documents' Markdown is: blocks apart by a blank line, a
// table's rows as they are, each item of a list and each paragraph folded.
std::string laid_out(const std::string &text)
{
    std::vector<std::vector<std::string>> blocks(1);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.find_first_not_of(' ') == std::string::npos) {
            // Opens a new block only after one with lines in it, so several blank lines count as
            // one, and blank lines at the start make no block.
            if (!blocks.back().empty())
                blocks.emplace_back();
        } else {
            blocks.back().push_back(line);
        }
    }
    if (blocks.back().empty())
        blocks.pop_back();
    std::string out;
    for (const auto &block : blocks) {
        out += out.empty() ? "" : "\n";
        if (block.front().starts_with("|")) {
            for (const std::string &line : block)
                out += line + "\n";
            continue;
        }
        // The first line decides for the whole block. In a list the first item thus opens with "-
        // ", and so does each later one, which is why two characters can be cut from each.
        const bool list = block.front().starts_with("- ");
        std::string item;
        for (const std::string &line : block) {
            // A new "- " ends the item before it; other lines are joined to the current item with
            // a space.
            if (list && line.starts_with("- ") && !item.empty()) {
                out += folded(item.substr(2), "- ", "  ");
                item.clear();
            }
            item += (item.empty() ? "" : " ") + line;
        }
        out += list ? folded(item.substr(2), "- ", "  ") : folded(item);
    }
    return out;
}

std::string read_words()
{
    std::ifstream in(QUOTES_TEMPLATE);
    std::ostringstream text;
    // Writing out a buffer that yields no characters also sets the stream's fail state, so an
    // empty template is refused like an unreadable one.
    if (!(in && text << in.rdbuf()))
        throw Failure(std::string("cannot read the quotes' template, ") + QUOTES_TEMPLATE);
    return text.str();
}

}  // namespace

std::map<std::string, std::string> quotes(const Results &results, const std::string &words)
{
    const Said said = said_of(results);
    const auto pieces = pieces_of(words);
    std::map<std::string, std::string> passages;
    // A heading with ": " is one case of a choice, used only through filled, and is no passage by
    // itself.
    for (const auto &[name, text] : pieces)
        if (name.find(": ") == std::string::npos)
            passages[name] = laid_out(filled(text, said, pieces));
    return passages;
}

std::map<std::string, std::string> quotes(const Results &results)
{
    return quotes(results, read_words());
}

std::string requoted(const std::string &document, const Results &results)
{
    const auto made = quotes(results);
    std::string out;
    std::size_t from = 0;
    // A marker is a line of its own: one that prose names, within a line, is no marker.
    const auto next_marker = [&](std::size_t after) {
        // Steps on by one character after a mention within a line, so the search goes on to the
        // next occurrence.
        for (std::size_t at = after; (at = document.find(begin_marker, at)) != std::string::npos;
             ++at)
            if (at == 0 || document[at - 1] == '\n')
                return at;
        return std::string::npos;
    };
    for (std::size_t at; (at = next_marker(from)) != std::string::npos;) {
        const auto name_end = document.find(" -->\n", at);
        const auto end = document.find(end_marker, at);
        if (name_end == std::string::npos || end == std::string::npos)
            throw Failure("a quote of the benchmark has no end");
        const auto name =
            document.substr(at + begin_marker.size(), name_end - at - begin_marker.size());
        if (!made.count(name))
            throw Failure("the benchmark quotes no passage named \"" + name + "\"");
        // The 5 is the length of " -->" and its line end, so the opening marker is copied whole
        // before the new passage.
        out += document.substr(from, name_end + 5 - from) + made.at(name);
        // Goes on from the end marker and not from behind it: the old passage is skipped, and the
        // marker is copied with the text that follows.
        from = end;
    }
    return out + document.substr(from);
}

}  // namespace bench
