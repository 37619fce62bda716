#include "report.hpp"

#include <sched.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "commands.hpp"
#include "failure.hpp"
#include "figures.hpp"
#include "harness.hpp"

namespace bench {

std::string format(const char *pattern, ...)
{
    va_list args, again;
    va_start(args, pattern);
    va_copy(again, args);
    // Sized first, so that no cell or message is ever cut short.
    std::string text(static_cast<size_t>(std::max(vsnprintf(nullptr, 0, pattern, args), 0)), '\0');
    vsnprintf(text.data(), text.size() + 1, pattern, again);
    va_end(again);
    va_end(args);
    return text;
}

void Table::add(std::vector<std::string> cells)
{
    if (cells.size() != columns_.size())
        throw Failure(format("a row of %zu cells in a table of %zu columns, under \"%s\"",
                             cells.size(), columns_.size(), columns_.front().heading.c_str()));
    rows_.push_back(std::move(cells));
}

void Table::add_note(std::vector<std::string> cells, const std::string &note)
{
    cells.push_back(note);
    cells.resize(columns_.size());
    add(std::move(cells));
}

void Table::print(std::ostream &out) const
{
    std::string heading = "|", rule = "|";
    for (const Column &column : columns_) {
        heading += " " + column.heading + " |";
        rule += column.numeric ? "---:|" : "---|";
    }
    out << format("%s\n%s\n", heading.c_str(), rule.c_str());
    for (const auto &row : rows_) {
        std::string line = "|";
        for (const auto &cell : row)
            line += cell.empty() ? " |" : " " + cell + " |";
        out << format("%s\n", line.c_str());
    }
    out << "\n";
    out.flush();
}

void Progress::step(const std::string &what)
{
    ++done_;
    if (shown_)
        *shown_ << format("[%s %zu/%zu] %s\n", figure_.c_str(), done_, planned_, what.c_str())
                << std::flush;
}

namespace {

std::string checkout()
{
    harness::Ending commit;
    try {
        commit = harness::run("/usr/bin/git", {"git", "-C", SOURCE_DIR, "describe", "--always",
                                               "--dirty", "--abbrev=12"});
    } catch (const std::system_error &error) {
        throw Failure(std::string("cannot ask git which commit this is: ") + error.what());
    }
    std::string described = commit.exit_status == 0 ? commit.out : "unknown";
    described.erase(described.find_last_not_of('\n') + 1);
    return described;
}

}  // namespace

void describe_machine(Json &data)
{
    utsname system{};
    uname(&system);
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string model = "unknown processor";
    bool virtual_machine = false;
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.starts_with("model name") && model == "unknown processor")
            model = line.substr(line.find(':') + 2);
        // The flag a hypervisor sets for its guests.
        if (line.starts_with("flags") && (line + " ").find(" hypervisor ") != std::string::npos)
            virtual_machine = true;
    }
    cpu_set_t allowed;
    const int usable = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed)
                                                                           : 0;
    std::vector<std::string> lines;
    for (const Command &command : every_command(30, 1024)) {
        std::string line;
        for (const auto &variable : command.environment)
            line += variable + " ";
        for (const auto &arg : command.argv)
            line += (&arg == &command.argv.front() ? "" : " ") + arg;
        lines.push_back(line + (command.unavailable.empty() ? "" : "  # " + command.unavailable));
    }
    data["machine"] = {{"commit", checkout()},
                       {"processor", model},
                       {"virtual_machine", virtual_machine},
                       {"processors", usable},
                       {"linux", system.release},
                       {"transparent_huge_pages", transparent_huge_pages()},
                       {"peers", peers_seen()},
                       {"commands_at_30_percent_and_1024_mib", lines},
                       {"programs", programs_seen()}};
}

void print_machine(std::ostream &out, const Json &data)
{
    const Json &machine = data.at("machine");
    out << format("Commit: `%s`.\n\n", machine.at("commit").get<std::string>().c_str());
    out << format("Machine: %s, %d processors, Linux %s, transparent huge pages `%s`%s.\n\n",
                  machine.at("processor").get<std::string>().c_str(),
                  machine.at("processors").get<int>(),
                  machine.at("linux").get<std::string>().c_str(),
                  machine.at("transparent_huge_pages").get<std::string>().c_str(),
                  machine.at("virtual_machine").get<bool>() ? ", a virtual machine" : "");
    out << format("Peers, as each says its version: %s.\n\n",
                  machine.at("peers").get<std::string>().c_str());
    // The peers' options, as this run gave them: what a reader would type to load a machine
    // alike.
    out << "Each program as this run starts it, here at 30 % and 1024 MiB, the wake-up "
           "reference with its cycles:\n\n";
    out << "<!-- not run here: hogbench starts each itself, alternating them; hogbench_quick "
           "runs them all at small sizes -->\n```sh\n";
    for (const Json &line : machine.at("commands_at_30_percent_and_1024_mib"))
        out << line.get<std::string>() << "\n";
    out << "```\n\n";
}

void print_report(std::ostream &out, const Json &data)
{
    try {
        print_machine(out, data);
        print_duty(out, data);
        print_fill(out, data);
        print_hold(out, data);
        print_start(out, data);
    } catch (const Json::exception &error) {
        throw Failure(std::string("the run's data lacks what the report gives: ") + error.what());
    }
}

}  // namespace bench
