// The README's passages that quote the benchmark are made again here from the stored run's
// JSON, as hogbench --quote makes them, and must stand in the README as made, byte for byte: a
// figure changed by one digit, added by hand, or left behind by a new run fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>

#include "failure.hpp"
#include "quote.hpp"
#include "text.hpp"

namespace {

namespace fs = std::filesystem;
using bench::Json;

const fs::path source_dir = SOURCE_DIR;
const std::string readme = text::read_file((source_dir / "README.md").string());
const Json stored = Json::parse(text::read_file((source_dir / "docs/benchmark.json").string()));

// Every passage, folded lines read as one.
std::string said(const Json &data)
{
    std::string all;
    for (const auto &[name, passage] : bench::quotes(data)) {
        std::istringstream words(passage);
        for (std::string word; words >> word;)
            all += word + " ";
    }
    return all;
}

TEST(Figures, TheReadmeQuotesTheStoredRun)
{
    EXPECT_EQ(bench::requoted(readme, stored), readme);
}

TEST(Figures, TheReadmeHoldsEveryPassage)
{
    for (const auto &[name, passage] : bench::quotes(stored))
        EXPECT_NE(readme.find("<!-- quoted from the benchmark: " + name + " -->\n"),
                  std::string::npos)
            << name;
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

// Each duty run of a program.
void for_runs(Json &data, const std::string &program, const std::function<void(Json &)> &change)
{
    for (Json &run : data["duty"]["runs"])
        if (run["program"] == program)
            change(run);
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
             "the median of the 2 runs"},
        Turn{"ASumThatNoLongerHolds",
             [](Json &data) {
                 for_runs(data, "stress-ng-cpu", [](Json &run) { run["share_percent"] = 200.0; });
             },
             "at no share do the errors"},
        // One share where a run waited for a processor: the headline leaves it out.
        Turn{"AContendedShare",
             [](Json &data) {
                 for_runs(data, "spinhog", [](Json &run) {
                     if (run["percent"] == 50)
                         run["waiting_percent"] = 5.0;
                 });
             },
             "over the 6 shares where no run waited for a processor"},
        // Every share contended: no mean is given, and nothing breaks.
        Turn{"EveryShareContended",
             [](Json &data) {
                 for_runs(data, "spinhog", [](Json &run) { run["waiting_percent"] = 5.0; });
             },
             "spinhog's share was none: every share was contended"},
        Turn{"AComparisonTheRowsTurn",
             [](Json &data) {
                 for (Json &run : data["fill"]["runs"])
                     if (run["program"] == "ramhog-huge" && run["mib"] == 4096)
                         for (Json &fill_s : run["fill_s"])
                             fill_s = fill_s.get<double>() * 100;
             },
             "4 GiB slower"},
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

// The check itself: what a slip of the README or of the data does to it.
TEST(Figures, ADigitTypedIntoAQuoteIsMadeAgain)
{
    const std::string cell = "resident above the request | ";
    const auto at = readme.find(cell);
    ASSERT_NE(at, std::string::npos);
    const std::string changed =
        readme.substr(0, at + cell.size()) + "1" + readme.substr(at + cell.size());
    EXPECT_NE(bench::requoted(changed, stored), changed);
    EXPECT_EQ(bench::requoted(changed, stored), readme);
}

TEST(Figures, RefusesAQuoteItCannotMake)
{
    const auto refusal = [](const std::string &document, const Json &data) {
        try {
            bench::requoted(document, data);
        } catch (const bench::Failure &failure) {
            return std::string(failure.what());
        }
        return std::string("none");
    };
    EXPECT_EQ(refusal("<!-- quoted from the benchmark: benchmark -->\nno end\n", stored),
              "a quote of the benchmark has no end");
    EXPECT_EQ(refusal("<!-- quoted from the benchmark: weather -->\n<!-- end of quote -->\n",
                      stored),
              "the benchmark quotes no passage named \"weather\"");
    // A run where stress-ng could not be run has no comparison to make.
    Json without_peer = stored;
    auto &runs = without_peer["duty"]["runs"];
    runs.erase(std::remove_if(runs.begin(), runs.end(),
                              [](const Json &run) { return run["program"] == "stress-ng-cpu"; }),
               runs.end());
    EXPECT_EQ(refusal(readme, without_peer),
              "the benchmark's data has no duty cycle of stress-ng-cpu");
    Json without_hold = stored;
    without_hold.erase("hold");
    EXPECT_NE(refusal(readme, without_hold).find("lacks what the README quotes"),
              std::string::npos);
}

}  // namespace
