// Every argument vector a program cannot use gets its usage line on standard output, under the
// name it was started with, and a success.
#include <gtest/gtest.h>

#include "harness.hpp"

namespace {

using Args = std::vector<std::string>;

struct Program {
    std::string path;
    std::string name;
    std::string operand;  // as the usage line names it
};

void PrintTo(const Program &program, std::ostream *os) { *os << program.name; }

const Program ramhog{RAMHOG_PATH, "ramhog", "MEM_IN_MB"};
const Program spinhog{SPINHOG_PATH, "spinhog", "CPU_PERCENT"};

struct UsageCase {
    Program program;
    Args argv;
};

void PrintTo(const UsageCase &usage, std::ostream *os) { *os << testing::PrintToString(usage.argv); }

std::vector<UsageCase> cases(const Program &program, const std::vector<Args> &argvs)
{
    std::vector<UsageCase> all;
    for (const Args &argv : argvs)
        all.push_back({program, argv});
    return all;
}

class Usage : public testing::TestWithParam<UsageCase> {};

TEST_P(Usage, PrintsUsageUnderTheNameItWasStartedWithAndSucceeds)
{
    const auto &[program, argv] = GetParam();
    const auto ending = harness::run(program.path, argv);
    EXPECT_EQ(ending.out, "usage: " + argv[0] + " " + program.operand + "\n");
    EXPECT_EQ(ending.err, "");
    EXPECT_EQ(ending.exit_status, 0);
}

// The name is printed as it is, even where it looks like a format.
INSTANTIATE_TEST_SUITE_P(
    Ramhog, Usage,
    testing::ValuesIn(cases(ramhog, {{"ramhog"}, {"ramhog", "1", "2"}, {"ramhog", "0"},
                                     {"ramhog", "abc"}, {"ramhog", "-0"}, {"ramhog", ""},
                                     {"/opt/load/ramhog", "0"}, {"ram%s%n%x", "0"},
                                     {"%n", "abc"}})));

INSTANTIATE_TEST_SUITE_P(
    Spinhog, Usage,
    testing::ValuesIn(cases(spinhog, {{"spinhog"}, {"spinhog", "50", "50"}, {"spinhog", "0"},
                                      {"spinhog", "101"}, {"spinhog", "-5"}, {"spinhog", "abc"},
                                      {"spinhog", ""}, {"%s%n", "0"}})));

// Values that would wrap into 1 to 100 if only their low 32 bits were kept, or saturate on a
// 32-bit machine: the same on every machine the suite runs under.
INSTANTIATE_TEST_SUITE_P(
    SpinhogOutOfRangeHoweverLarge, Usage,
    testing::ValuesIn(cases(spinhog, {{"spinhog", "4294967346"}, {"spinhog", "-4294967246"},
                                      {"spinhog", "4294967297"}, {"spinhog", "4294967396"},
                                      {"spinhog", "-4294967196"}, {"spinhog", "2147483748"},
                                      {"spinhog", "99999999999999999999"}})));

class UsageWithNoArgumentVector : public testing::TestWithParam<Program> {};

// Linux 5.18 and later hand such a process one empty argument, which names nothing either.
TEST_P(UsageWithNoArgumentVector, NamesTheProgramItself)
{
    const Program &program = GetParam();
    const auto ending = harness::run(program.path, {});
    EXPECT_EQ(ending.out, "usage: " + program.name + " " + program.operand + "\n");
    EXPECT_EQ(ending.err, "");
    EXPECT_EQ(ending.exit_status, 0);
}

INSTANTIATE_TEST_SUITE_P(Programs, UsageWithNoArgumentVector, testing::Values(ramhog, spinhog));

}  // namespace
