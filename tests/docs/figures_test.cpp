// The passages of the README and docs/benchmark.md that quote the benchmark are made again here
// from the stored run and the words in bench/quotes.md, as hogbench --quote makes them, and must
// stand in the documents as made, byte for byte: a figure changed by one digit, added by hand, or left behind by a new run
// fails. What they say follows the data, and never the order the runs were taken in.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>

#include "failure.hpp"
#include "quote.hpp"
#include "text.hpp"

namespace {

namespace fs = std::filesystem;
using bench::Json;

const fs::path source_dir = SOURCE_DIR;
const std::string readme = text::read_file((source_dir / "README.md").string());
const std::string page = text::read_file((source_dir / "docs/benchmark.md").string());
const std::string words = text::read_file((source_dir / "bench/quotes.md").string());
const Json stored = Json::parse(text::read_file((source_dir / "docs/benchmark.json").string()));

// Every passage, folded lines read as one.
std::string said(const Json &data, const std::string &template_words = words)
{
    std::string all;
    for (const auto &[name, passage] : bench::quotes(bench::results_from(data), template_words)) {
        std::istringstream text(passage);
        for (std::string word; text >> word;)
            all += word + " ";
    }
    return all;
}

// The message of the Failure that making the passages ends with, or "none".
std::string refusal(const std::function<void()> &make)
{
    try {
        make();
    } catch (const bench::Failure &failure) {
        return failure.what();
    }
    return "none";
}

TEST(Figures, TheDocumentsQuoteTheStoredRun)
{
    EXPECT_EQ(bench::requoted(readme, bench::results_from(stored)), readme);
    EXPECT_EQ(bench::requoted(page, bench::results_from(stored)), page);
}

TEST(Figures, TheDocumentsHoldEveryPassage)
{
    for (const auto &[name, passage] : bench::quotes(bench::results_from(stored))) {
        const std::string marker = "<!-- quoted from the benchmark: " + name + " -->\n";
        EXPECT_TRUE(readme.find(marker) != std::string::npos ||
                    page.find(marker) != std::string::npos)
            << name;
    }
}

// Run numbers only label runs: numbered otherwise within each share, and listed in another
// order, the same runs say the same.
TEST(Figures, RunNumbersChangeNothingSaid)
{
    std::mt19937 shuffle(12345);
    const std::string before = said(stored);
    for (int round = 0; round < 5; ++round) {
        Json data = stored;
        auto &runs = data["duty"]["runs"];
        std::vector<Json> listed(runs.begin(), runs.end());
        std::shuffle(listed.begin(), listed.end(), shuffle);
        std::map<std::pair<int, std::string>, std::vector<int>> numbers;
        for (const Json &run : listed)
            numbers[{run["percent"], run["program"]}].push_back(run["run"]);
        for (auto &[row, list] : numbers)
            std::shuffle(list.begin(), list.end(), shuffle);
        for (Json &run : listed) {
            auto &list = numbers[{run["percent"], run["program"]}];
            run["run"] = list.back();
            list.pop_back();
        }
        runs = Json(listed);
        EXPECT_EQ(said(data), before) << "round " << round;
    }
}

// The data changed as another run could have come out: what the README says follows.
struct Turn {
    std::string name;
    std::function<void(Json &)> change;
    std::string said;  // in the passages made from the changed data, and not before
};

void PrintTo(const Turn &turn, std::ostream *os) { *os << turn.name; }

class Turns : public testing::TestWithParam<Turn> {};

TEST_P(Turns, AreSaid)
{
    Json data = stored;
    GetParam().change(data);
    EXPECT_EQ(said(stored).find(GetParam().said), std::string::npos);
    EXPECT_NE(said(data).find(GetParam().said), std::string::npos) << said(data);
}

// Each duty run of a program, at one share or at all (0).
void for_runs(Json &data, const std::string &program, int percent,
              const std::function<void(Json &)> &change)
{
    for (Json &run : data["duty"]["runs"])
        if (run["program"] == program && (percent == 0 || run["percent"] == percent))
            change(run);
}

// A program's runs at one share, set to these shares in turn.
void set_shares(Json &data, const std::string &program, int percent,
                const std::vector<double> &shares)
{
    std::size_t next = 0;
    for_runs(data, program, percent, [&](Json &run) { run["share_percent"] = shares.at(next++); });
}

// No run of either program waited for a processor: every share is compared.
void no_waits(Json &data)
{
    for (Json &run : data["duty"]["runs"])
        run["waiting_percent"] = 0.0;
}

// stress-ng's runs made spinhog's, share by share, and none waiting: the two level everywhere.
void level_everywhere(Json &data)
{
    no_waits(data);
    std::map<std::pair<int, int>, double> ours;
    for_runs(data, "spinhog", 0, [&](Json &run) { ours[{run["percent"], run["run"]}] = run["share_percent"]; });
    for_runs(data, "stress-ng-cpu", 0,
             [&](Json &run) { run["share_percent"] = ours.at({run["percent"], run["run"]}); });
}

INSTANTIATE_TEST_SUITE_P(
    Figures, Turns,
    testing::Values(
        Turn{"AnotherMachine",
             [](Json &data) { data["machine"]["processor"] = "Another Processor"; },
             "with 2 processors (Another Processor)"},
        // Two runs at each share, not three: every count that rests on them changes.
        Turn{"AnotherCountOfRuns",
             [](Json &data) {
                 auto &runs = data["duty"]["runs"];
                 runs.erase(std::remove_if(runs.begin(), runs.end(),
                                           [](const Json &run) { return run["run"] == 3; }),
                            runs.end());
                 data["duty"]["runs_per_share"] = 2;
             },
             "from 1 to 100 %, 2 runs each"},
        Turn{"EveryShareNearer",
             [](Json &data) {
                 no_waits(data);
                 for_runs(data, "stress-ng-cpu", 0, [](Json &run) { run["share_percent"] = 200.0; });
             },
             "At 1, 10, 30, 50, 70, 90 and 100 % every spinhog run was nearer"},
        // At one share, and level at every other, each program's runs in turn nearer in every
        // one, overlapping, and each off its own way.
        Turn{"SpinhogNearerAtAShare",
             [](Json &data) {
                 level_everywhere(data);
                 set_shares(data, "spinhog", 50, {50.020, 50.022, 50.021});
                 set_shares(data, "stress-ng-cpu", 50, {50.024, 49.938, 50.151});
             },
             "At 50 % every spinhog run was nearer its target than any of stress-ng's."},
        Turn{"LevelAtAShare",
             [](Json &data) {
                 no_waits(data);
                 for_runs(data, "stress-ng-cpu", 0, [](Json &run) { run["share_percent"] = 200.0; });
                 for (int percent : {10, 50, 90}) {
                     set_shares(data, "spinhog", percent, {percent + 0.020, percent + 0.022, percent + 0.021});
                     set_shares(data, "stress-ng-cpu", percent,
                                {percent + 0.010, percent - 0.062, percent + 0.151});
                 }
             },
             "At 10, 50 and 90 % their errors overlap: there the two are level."},
        Turn{"StressNgNearerAtAShare",
             [](Json &data) {
                 level_everywhere(data);
                 set_shares(data, "spinhog", 70, {70.3, 69.7, 70.2});
                 set_shares(data, "stress-ng-cpu", 70, {70.01, 69.99, 70.0});
             },
             "At 70 % every stress-ng run was nearer than any of spinhog's."},
        Turn{"ApartAtAShare",
             [](Json &data) {
                 level_everywhere(data);
                 set_shares(data, "spinhog", 50, {50.1, 50.2, 50.15});
                 set_shares(data, "stress-ng-cpu", 50, {49.85, 49.9, 49.8});
             },
             "At 50 % neither was nearer in every run, though their errors did not overlap."},
        // Shares where a run waited for a processor: the headline leaves them out.
        Turn{"AContendedShare",
             [](Json &data) {
                 no_waits(data);
                 for (int percent : {50, 70})
                     for_runs(data, "spinhog", percent,
                              [](Json &run) { run["waiting_percent"] = 5.0; });
             },
             "points off on average over the 5 shares where no run waited for a processor"},
        // Every share contended: no mean is given, and nothing breaks.
        Turn{"EveryShareContended",
             [](Json &data) {
                 for_runs(data, "spinhog", 0, [](Json &run) { run["waiting_percent"] = 5.0; });
             },
             "spinhog's median run was not measured: every share was contended"},
        Turn{"AComparisonTheRowsTurn",
             [](Json &data) {
                 for (Json &run : data["fill"]["runs"])
                     if (run["program"] == "ramhog-huge" && run["mib"] == 4096)
                         for (Json &fill_s : run["fill_s"])
                             fill_s = fill_s.get<double>() * 100;
             },
             "huge pages filled 4 GiB slower than ordinary pages"},
        Turn{"AHoldThatCostsTime",
             [](Json &data) {
                 for (Json &run : data["hold"]["runs"])
                     if (run["program"] == "ramhog")
                         run["cpu_ns"] = 2'500'000'000;
             },
             "as one process using 2.5 s of processor time"},
        Turn{"ABusyProcessorThatTakesNothing",
             [](Json &data) {
                 for (Json &run : data["duty"]["beside_busy"]["runs"])
                     if (run["program"] == "spinhog")
                         run["share_percent"] = 29.94;
             },
             "had 29.9 % of it"}),
    [](const testing::TestParamInfo<Turn> &turn) { return turn.param.name; });

// The words are the template's: a writer's change there is what the README says, and a name
// the run does not give is refused.
TEST(Figures, TheWordsAreTheTemplates)
{
    std::string changed = words;
    const std::string sentence = "On a busy processor the share is less";
    ASSERT_NE(changed.find(sentence), std::string::npos);
    changed.replace(changed.find(sentence), sentence.size(), "Beside another load it gets less");
    EXPECT_NE(said(stored, changed).find("Beside another load it gets less: a wall-clock"),
              std::string::npos);

    const bench::Results results = bench::results_from(stored);
    EXPECT_EQ(refusal([&] { bench::quotes(results, "## busy\nhad {weather} of it\n"); }),
              "the quotes' template names {weather}, which the run does not give");
    EXPECT_EQ(refusal([&] { bench::quotes(results, "## busy\non {machine}\n"); }),
              "the quotes' template has no case \"virtual\" of {machine}");
}

// The check itself: what a slip of the README or of the data does to it.
TEST(Figures, ADigitTypedIntoAQuoteIsMadeAgain)
{
    const std::string cell = "resident above the request | ";
    const auto at = page.find(cell);
    ASSERT_NE(at, std::string::npos);
    const std::string changed =
        page.substr(0, at + cell.size()) + "1" + page.substr(at + cell.size());
    const bench::Results results = bench::results_from(stored);
    EXPECT_NE(bench::requoted(changed, results), changed);
    EXPECT_EQ(bench::requoted(changed, results), page);
}

TEST(Figures, RefusesAQuoteItCannotMake)
{
    const bench::Results results = bench::results_from(stored);
    // Only a line of its own is a marker: prose that names one is left as it is.
    const std::string prose = "A passage stands after a\n`<!-- quoted from the benchmark: NAME -->` "
                              "line and before an `<!-- end of quote -->` line.\n";
    EXPECT_EQ(bench::requoted(prose, results), prose);
    EXPECT_EQ(refusal([&] {
                  bench::requoted("<!-- quoted from the benchmark: benchmark -->\nno end\n",
                                  results);
              }),
              "a quote of the benchmark has no end");
    EXPECT_EQ(refusal([&] {
                  bench::requoted(
                      "<!-- quoted from the benchmark: weather -->\n<!-- end of quote -->\n",
                      results);
              }),
              "the benchmark quotes no passage named \"weather\"");
    // A run where stress-ng could not be run has no comparison to make.
    bench::Results without_peer = results;
    std::erase_if(without_peer.duty.runs,
                  [](const bench::DutyRun &run) { return run.program == "stress-ng-cpu"; });
    EXPECT_EQ(refusal([&] { bench::requoted(readme, without_peer); }),
              "the run's data has no duty cycle of stress-ng");
    Json without_hold = stored;
    without_hold.erase("hold");
    EXPECT_EQ(refusal([&] { bench::results_from(without_hold); })
                  .find("the run's data lacks a part of the run: "),
              0u);
}

}  // namespace
