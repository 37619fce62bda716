// hogbench: how exactly ramhog and spinhog deliver the load they promise and what else they
// cost, beside the peers a user would pick instead (stress-ng and stress, where installed),
// measured in the same run and alternating with them, and beside references of our own that
// show what bounds each figure on this machine. Judges every program from outside, as a caller
// would, and prints Markdown tables. Run it on an otherwise idle machine: a figure taken while
// the program was kept waiting for a processor is flagged, not given as its own.
//   hogbench [--quick] [--sizes MIB,...] [--report FILE] [--json FILE] [--figures DIR] [--progress]
//   hogbench --from RUN.json [--report FILE]
//   hogbench --quote FROM.json INTO.md
// --sizes sets the sizes the fill is measured at. --report writes the report to FILE instead
// of standard output, once the whole run has succeeded, and --json every run as JSON to FILE,
// with the machine and the peers, likewise. The report is made from that JSON alone.
// --figures writes the samples behind the figures as CSV; bench/figures.gp draws them.
// --progress names each measurement on standard error as it starts, as a terminal shows anyway.
// --from measures nothing: it makes the report again from a run's JSON. --quote measures
// nothing either: it makes again, from a run's JSON, each passage of INTO.md that quotes the
// benchmark (see quote.hpp), and writes INTO.md whole.
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "failure.hpp"
#include "figures.hpp"
#include "harness.hpp"
#include "quote.hpp"
#include "report.hpp"

namespace {

// The file's whole text; refuses one that cannot be read.
std::string contents(const std::filesystem::path &file)
{
    std::ifstream in(file);
    std::ostringstream text;
    if (!(in && text << in.rdbuf()))
        throw bench::Failure("cannot read " + file.string());
    return text.str();
}

void write(const std::filesystem::path &file, const std::string &text)
{
    if (!(std::ofstream(file) << text))
        throw bench::Failure("cannot write " + file.string());
}

// A run's model as its JSON file keeps it.
bench::Results results_in(const std::filesystem::path &file)
{
    bench::Json data;
    try {
        data = bench::Json::parse(contents(file));
    } catch (const bench::Json::exception &error) {
        throw bench::Failure(file.string() + " is no run's data: " + error.what());
    }
    return bench::results_from(data);
}

}  // namespace

int main(int argc, char *argv[])
{
    bench::Settings settings = bench::full;
    std::vector<long> sizes_mib;  // --sizes, whichever run it goes with
    std::optional<std::filesystem::path> report_file, json_file, figures, from, quote;
    bool progress = isatty(STDERR_FILENO);
    bool measures = false;  // an option only a measuring run takes was given
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quote" && argc == 4 && i == 1) {
            from = argv[++i];
            quote = argv[++i];
        } else if (arg == "--from" && i + 1 < argc) {
            from = argv[++i];
        } else if (arg == "--quick") {
            settings = bench::quick;
            measures = true;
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
            measures = true;
        } else if (arg == "--report" && i + 1 < argc) {
            report_file = argv[++i];
        } else if (arg == "--json" && i + 1 < argc) {
            json_file = argv[++i];
            measures = true;
        } else if (arg == "--figures" && i + 1 < argc) {
            figures = argv[++i];
            measures = true;
        } else if (arg == "--progress") {
            progress = true;
        } else {
            fprintf(stderr,
                    "usage: %s [--quick] [--sizes MIB,...] [--report FILE] [--json FILE] "
                    "[--figures DIR] [--progress]\n       %s --from RUN.json [--report FILE]\n"
                    "       %s --quote FROM.json INTO.md\n",
                    argv[0], argv[0], argv[0]);
            return 2;
        }
    }
    if (from && measures) {
        fprintf(stderr, "hogbench: --from and --quote measure nothing\n");
        return 2;
    }
    if (!sizes_mib.empty())
        settings.fill_mib = sizes_mib;
    // The report, to its file or to standard output, and the JSON are written whole once the run
    // has succeeded, so that a run that fails prints no part of a report and leaves the last
    // ones as they were; whether their files can be written is known before.
    std::ostringstream kept;
    for (const auto &file : {report_file, json_file})
        if (file && !std::ofstream(*file, std::ios::app)) {
            fprintf(stderr, "hogbench: cannot write %s: %s\n", file->c_str(), strerror(errno));
            return 1;
        }
    std::ostream *shown = progress ? &std::cerr : nullptr;
    // A program it measures must not outlive it, whatever signal ends it.
    harness::end_groups_with_caller();
    // Its own sleeps between samples should be as short as asked.
    prctl(PR_SET_TIMERSLACK, 1UL);
    try {
        if (quote) {
            write(*quote, bench::requoted(contents(*quote), results_in(*from)));
            return 0;
        }
        bench::Results results;
        if (from) {
            results = results_in(*from);
        } else {
            bench::DutyFigure duty;
            bench::FillFigure fill;
            results.machine = bench::describe_machine();
            results.duty = bench::measure_duty(settings, shown, duty);
            results.fill = bench::measure_fill(settings, shown, fill);
            results.hold = bench::measure_hold(settings, shown);
            results.start = bench::measure_start(settings, shown);
            if (figures) {
                std::filesystem::create_directories(*figures);
                bench::write_duty_figure(*figures, settings, duty);
                bench::write_fill_figure(*figures, fill);
            }
        }
        bench::print_report(kept, results);
        if (report_file)
            write(*report_file, kept.str());
        else
            std::cout << kept.str();
        if (json_file)
            write(*json_file, bench::as_json(results).dump(1) + "\n");
    } catch (const std::exception &failure) {
        // Whatever ends a run ends it with a reason: a measurement that could not be taken, or
        // anything beneath it that gave up.
        fprintf(stderr, "hogbench: %s\n", failure.what());
        return 1;
    }
    return 0;
}
