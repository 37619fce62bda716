// The report made from a run's JSON alone (hogbench --from): a run that strays from its row is
// marked with what the machine did to it, and data that lacks a part of the report is refused
// with a reason. The stored run is the fixture, one field changed per case.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include "harness.hpp"
#include "model.hpp"
#include "text.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using bench::Json;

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

// The stored run with a program's first run at 50 % as the case changes it, and its other runs
// at that share on the target, their sleeps and spins 80 µs late on average.
Json with_first_run(const std::string &program, const std::function<void(Json &)> &change)
{
    Json data = stored;
    for (Json &run : data["duty"]["runs"])
        if (run["program"] == program && run["percent"] == 50) {
            run["share_percent"] = 50.0;
            if (program == "spinhog")
                run["sleep_late_mean_us"] = run["spin_late_mean_us"] = 80.0;
            if (run["run"] == 1)
                change(run);
        }
    return data;
}

struct Stray {
    std::string name;
    std::string program;
    double points_off;  // from the target, where the other runs are
    double waiting_percent, stolen_percent;
    long involuntary_switches;
    double sleep_late_us, spin_late_us;  // on average, spinhog's
    std::string cause;  // the last cell of its row in the table of runs
};

void PrintTo(const Stray &stray, std::ostream *os) { *os << stray.name; }

class Strays : public testing::TestWithParam<Stray> {};

TEST_P(Strays, AreMarkedWithTheirCause)
{
    const Stray &stray = GetParam();
    const auto ending = report_from(with_first_run(stray.program, [&](Json &run) {
        run["share_percent"] = 50 + stray.points_off;
        run["waiting_percent"] = stray.waiting_percent;
        run["stolen_percent"] = stray.stolen_percent;
        run["involuntary_switches"] = stray.involuntary_switches;
        if (stray.program == "spinhog") {
            run["sleep_late_mean_us"] = stray.sleep_late_us;
            run["spin_late_mean_us"] = stray.spin_late_us;
        }
    }));
    ASSERT_EQ(ending.exit_status, 0) << ending.err;
    const std::string row =
        "| 50 | " + std::string(stray.program == "spinhog" ? "spinhog" : "stress-ng") + " | 1 | ";
    const auto at = ending.out.find(row, ending.out.find("### Duty cycle: each run"));
    ASSERT_NE(at, std::string::npos);
    const std::string line = ending.out.substr(at, ending.out.find('\n', at) - at);
    EXPECT_TRUE(line.ends_with("| " + stray.cause + " |") ||
                (stray.cause.empty() && line.ends_with("| |")))
        << line;
}

// A cause is one that moves the program's share the way the run moved: for spinhog, whose spin
// ends by the clock on the wall, waits, stolen time, switches and late sleeps lower it, and only
// a spin that ends late raises it.
INSTANTIATE_TEST_SUITE_P(
    Report, Strays,
    testing::Values(
        // Within 0.1 points of the row's median: no stray, whatever the machine did.
        Stray{"Near", "spinhog", 0.09, 5.0, 1.0, 9, 900, 900, ""},
        Stray{"Waited", "spinhog", -0.5, 0.5, 1.0, 9, 900, 80, "waited 0.500 % for a processor"},
        // A wait a lone program meets on an idle machine is no cause.
        Stray{"Stolen", "spinhog", -0.5, 0.1, 0.25, 9, 900, 80, "the hypervisor took 0.250 %"},
        Stray{"SleptLate", "spinhog", -0.5, 0.0, 0.0, 9, 330, 80,
              "its sleeps ended 330 µs late on average"},
        // Late by less than half of what the run is off: not what moved it.
        Stray{"Switched", "spinhog", -0.5, 0.0, 0.0, 4, 320, 80, "switched out 4 times"},
        Stray{"TheProgramsOwn", "spinhog", -0.5, 0.0, 0.0, 0, 80, 80, "none the machine shows"},
        Stray{"SpunLate", "spinhog", 0.5, 0.5, 0.25, 4, 900, 400,
              "its spins ended 400 µs late on average"},
        // Above its row, with waits, switches and stolen time, which could only lower it.
        Stray{"HighWithOnlyWhatLowersIt", "spinhog", 0.5, 0.5, 0.25, 4, 900, 80,
              "none the machine shows"},
        Stray{"APeerHigh", "stress-ng-cpu", 0.5, 0.5, 0.25, 4, 0, 0, "none the machine shows"},
        Stray{"APeerSwitched", "stress-ng-cpu", -0.5, 0.0, 0.0, 4, 0, 0,
              "switched out 4 times"}),
    [](const testing::TestParamInfo<Stray> &stray) { return stray.param.name; });

TEST(Report, RefusesDataThatLacksAPartOfIt)
{
    Json data = stored;
    data.erase("hold");
    const auto ending = report_from(data);
    EXPECT_EQ(ending.exit_status, 1);
    EXPECT_TRUE(ending.err.starts_with("hogbench: the run's data lacks a part of the run: "))
        << ending.err;
    EXPECT_EQ(ending.out, "") << "a report that lacks a part was printed";
}

// The stored run is what the model writes: read and written again, it is the same, so no key
// is written that is not read, nor read that is not written.
TEST(Report, TheStoredRunIsTheModelsOwn)
{
    EXPECT_EQ(bench::as_json(bench::results_from(stored)), stored);
}

TEST(Report, IsMadeFromDataAloneAndMeasuresNothing)
{
    const auto ending =
        harness::run(HOGBENCH_PATH, {"hogbench", "--from", "run.json", "--quick"}, 30s);
    EXPECT_EQ(ending.exit_status, 2);
    EXPECT_EQ(ending.err, "hogbench: --from and --quote measure nothing\n");
}

}  // namespace
