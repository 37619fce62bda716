/*
 * Builds the cross-check's command and reduces what it prints to three figures.
 */
#include "cyclictest.hpp"

#include <regex>

namespace bench {

Command cyclictest_command(int cycles)
{
    return peer("cyclictest", "cyclictest", "cyclictest",
                {"cyclictest", "-q", "-t1", "-i", "100000", "-l", std::to_string(cycles),
                 "--default-system"});
}

std::optional<std::string> read_cyclictest(const std::string &output)
{
    std::smatch found;
    // The dot matches no line break, so the labels must share a line; the first such line wins.
    const std::regex summary(R"(Min:\s*(\d+).*Avg:\s*(\d+).*Max:\s*(\d+))");
    if (!std::regex_search(output, found, summary))
        return std::nullopt;
    return found[1].str() + " / " + found[2].str() + " / " + found[3].str();
}

}  // namespace bench
