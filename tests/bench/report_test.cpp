// The report made from a run's JSON alone (hogbench --from): a run that strays from its row is
// marked with what the machine did to it, and data that lacks a part of the report is refused
// with a reason. The stored run is the fixture, one field changed per case.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "harness.hpp"
#include "text.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const Json stored =
    Json::parse(text::read_file((fs::path(SOURCE_DIR) / "docs/benchmark.json").string()));

// hogbench --from on the data, in a file of this run's own.
harness::Ending report_from(const Json &data)
{
    const fs::path file =
        fs::path(testing::TempDir()) / ("hogbench-run-" + std::to_string(getpid()) + ".json");
    std::ofstream(file) << data.dump(1);
    auto ending = harness::run(HOGBENCH_PATH, {"hogbench", "--from", file.string()}, 30s);
    fs::remove(file);
    return ending;
}

// spinhog's first run at 50 %, as the case changes it.
Json with_first_run(const std::function<void(Json &)> &change)
{
    Json data = stored;
    for (Json &run : data["duty"]["runs"])
        if (run["program"] == "spinhog" && run["percent"] == 50 && run["run"] == 1)
            change(run);
    return data;
}

struct Stray {
    std::string name;
    double points_off;  // from the target, which the other runs hold to within 0.01
    double waiting_percent, stolen_percent;
    long involuntary_switches;
    std::string cause;  // the last cell of its row in the table of runs
};

void PrintTo(const Stray &stray, std::ostream *os) { *os << stray.name; }

class Strays : public testing::TestWithParam<Stray> {};

TEST_P(Strays, AreMarkedWithTheirCause)
{
    const Stray &stray = GetParam();
    const auto ending = report_from(with_first_run([&](Json &run) {
        run["share_percent"] = 50 + stray.points_off;
        run["waiting_percent"] = stray.waiting_percent;
        run["stolen_percent"] = stray.stolen_percent;
        run["involuntary_switches"] = stray.involuntary_switches;
    }));
    ASSERT_EQ(ending.exit_status, 0) << ending.err;
    const std::string row = "| 50 | spinhog | 1 | ";
    const auto at = ending.out.find(row, ending.out.find("### Duty cycle: each run"));
    ASSERT_NE(at, std::string::npos);
    const std::string line = ending.out.substr(at, ending.out.find('\n', at) - at);
    EXPECT_TRUE(line.ends_with("| " + stray.cause + " |") ||
                (stray.cause.empty() && line.ends_with("| |")))
        << line;
}

INSTANTIATE_TEST_SUITE_P(
    Report, Strays,
    testing::Values(
        // Within 0.1 points of the row's median: no stray, whatever the machine did.
        Stray{"Near", 0.09, 5.0, 1.0, 9, ""},
        Stray{"Waited", 0.5, 0.5, 1.0, 9, "waited 0.500 % for a processor"},
        // A wait a lone program meets on an idle machine is no cause.
        Stray{"Stolen", -0.5, 0.1, 0.25, 9, "the hypervisor took 0.250 %"},
        Stray{"Switched", 0.5, 0.0, 0.0, 4, "switched out 4 times"},
        Stray{"TheProgramsOwn", -0.5, 0.0, 0.0, 0, "none the machine shows"}),
    [](const testing::TestParamInfo<Stray> &stray) { return stray.param.name; });

TEST(Report, RefusesDataThatLacksAPartOfIt)
{
    Json data = stored;
    data.erase("hold");
    const auto ending = report_from(data);
    EXPECT_EQ(ending.exit_status, 1);
    EXPECT_TRUE(ending.err.starts_with("hogbench: the run's data lacks what the report gives: "))
        << ending.err;
    EXPECT_EQ(ending.out, "") << "a report that lacks a part was printed";
}

TEST(Report, IsMadeFromDataAloneAndMeasuresNothing)
{
    const auto ending =
        harness::run(HOGBENCH_PATH, {"hogbench", "--from", "run.json", "--quick"}, 30s);
    EXPECT_EQ(ending.exit_status, 2);
    EXPECT_EQ(ending.err, "hogbench: --from and --quote measure nothing\n");
}

}  // namespace
