// hogbench: how exactly ramhog and spinhog deliver the load they promise and what else they
// cost, beside the peers a user would pick instead (stress-ng and stress, where installed),
// measured in the same run and alternating with them, and beside references of our own that
// show what bounds each figure on this machine. Judges every program from outside, as a caller
// would, and prints Markdown tables. Run it on an otherwise idle machine: a figure taken while
// the program was kept waiting for a processor is flagged, not given as its own.
//   hogbench [--quick] [--sizes MIB,...] [--report FILE] [--figures DIR] [--progress]
// --sizes sets the sizes the fill is measured at. --report writes the report to FILE instead
// of standard output. --figures writes the samples behind the figures as CSV; bench/figures.gp
// draws them.
// --progress names each measurement on standard error as it starts, as a terminal shows anyway.
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "figures.hpp"
#include "report.hpp"

int main(int argc, char *argv[])
{
    const std::string checkout = bench::checkout();
    bench::Settings settings = bench::full;
    std::vector<long> sizes_mib;  // --sizes, whichever run it goes with
    std::optional<std::filesystem::path> figures;
    bench::Progress::shown = isatty(STDERR_FILENO);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") {
            settings = bench::quick;
        } else if (arg == "--sizes" && i + 1 < argc) {
            std::istringstream sizes(argv[++i]);
            for (std::string size; std::getline(sizes, size, ',');) {
                char *end = nullptr;
                const long mib = std::strtol(size.c_str(), &end, 10);
                if (mib <= 0 || *end != '\0') {
                    fprintf(stderr, "hogbench: not a size in MiB: %s\n", size.c_str());
                    return 2;
                }
                sizes_mib.push_back(mib);
            }
        } else if (arg == "--report" && i + 1 < argc) {
            if (!freopen(argv[++i], "w", stdout)) {
                fprintf(stderr, "hogbench: cannot write %s: %s\n", argv[i], strerror(errno));
                return 1;
            }
        } else if (arg == "--figures" && i + 1 < argc) {
            figures = argv[++i];
        } else if (arg == "--progress") {
            bench::Progress::shown = true;
        } else {
            fprintf(stderr,
                    "usage: %s [--quick] [--sizes MIB,...] [--report FILE] [--figures DIR] "
                    "[--progress]\n",
                    argv[0]);
            return 2;
        }
    }
    if (!sizes_mib.empty())
        settings.fill_mib = sizes_mib;
    // Its own sleeps between samples should be as short as asked.
    prctl(PR_SET_TIMERSLACK, 1UL);
    try {
        bench::describe_machine(checkout);
        const auto duty = bench::report_duty(settings);
        const auto fill = bench::report_fill(settings);
        bench::report_hold(settings);
        bench::report_start(settings);
        if (figures) {
            std::filesystem::create_directories(*figures);
            bench::write_duty_figure(*figures, settings, duty);
            bench::write_fill_figure(*figures, fill);
        }
    } catch (const bench::Failure &failure) {
        fflush(stdout);
        fprintf(stderr, "hogbench: %s\n", failure.what.c_str());
        return 1;
    }
    return 0;
}
