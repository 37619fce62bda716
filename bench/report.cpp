#include "report.hpp"

#include <sys/utsname.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "commands.hpp"

namespace bench {

bool Progress::shown = false;

void Progress::step(const std::string &what)
{
    ++done_;
    if (shown)
        fprintf(stderr, "[%s %d/%d] %s\n", figure_.c_str(), done_, total_, what.c_str());
}

void describe_machine()
{
    utsname system{};
    uname(&system);
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string model = "unknown processor";
    for (std::string line; std::getline(cpuinfo, line);)
        if (line.starts_with("model name")) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    printf("Machine: %s, %u processors, Linux %s, transparent huge pages `%s`. Peers: stress-ng "
           "%s, stress %s, cyclictest %s.\n\n",
           model.c_str(), std::thread::hardware_concurrency(), system.release,
           transparent_huge_pages().c_str(), stress_ng ? "installed" : "not installed",
           stress ? "installed" : "not installed", cyclictest ? "installed" : "not installed");
}

}  // namespace bench
