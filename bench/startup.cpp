// Start-up: from spawn to reaped, for a run that only prints the usage line, against the floor
// of a static program with no C library that only exits.
#include <cstdio>
#include <filesystem>

#include "figures.hpp"
#include "harness.hpp"
#include "report.hpp"
#include "statistics.hpp"

namespace bench {

namespace {

double median_start_us(const Settings &settings, const std::string &program)
{
    std::vector<double> runs_us;
    for (int run = 0; run < settings.start_runs; ++run) {
        const auto start = harness::Clock::now();
        const auto ending = harness::run(program, {program});
        runs_us.push_back(seconds(harness::Clock::now() - start) * 1e6);
        if (ending.exit_status != 0)
            throw Failure{program + " did not end with status 0"};
    }
    return median(runs_us);
}

}  // namespace

void report_start(const Settings &settings)
{
    const std::vector<std::pair<std::string, std::string>> plan{
        {"ramhog", RAMHOG_PATH},
        {"spinhog", SPINHOG_PATH},
        {"exit only (floor)", EXIT_ONLY_PATH},
        {"/bin/true", "/bin/true"}};
    Progress progress("start-up", plan.size());
    std::vector<double> start_us;
    for (const auto &[name, path] : plan) {
        progress.step(format("%s, %d runs", name.c_str(), settings.start_runs));
        start_us.push_back(median_start_us(settings, path));
    }

    printf("### Start-up\n\n");
    printf("Wall time from spawn to reaped of a run that only prints the usage line, median of "
           "%d runs. The floor is a static program with no C library that only exits through "
           "the system call; the dynamically linked /bin/true shows what a loader adds.\n\n",
           settings.start_runs);
    Table table{{"program", false}, {"start-up (µs)", true}, {"executable (KiB)", true}};
    for (size_t i = 0; i < plan.size(); ++i) {
        const auto &[name, path] = plan[i];
        table.add({name, format("%.0f", start_us[i]),
                   std::to_string(std::filesystem::file_size(path) / 1024)});
    }
    table.print();
}

}  // namespace bench
