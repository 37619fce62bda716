// However a run of hogbench fails, it ends with status 1 and one line that says why, never with
// an abort or a reason that hides the cause.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "harness.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A stress-ng first on PATH that is no program at all: its exec fails after hogbench has forked
// it, where only the child sees why.
TEST(Hogbench, SaysWhyAPeerCannotStart)
{
    const fs::path bin = fs::path(testing::TempDir()) / ("hogbench-" + std::to_string(getpid()));
    fs::create_directories(bin);
    std::ofstream(bin / "stress-ng") << "not a program\n";
    fs::permissions(bin / "stress-ng", fs::perms::owner_all);
    harness::Options options;
    options.environment = {"PATH=" + bin.string() + ":" + std::getenv("PATH")};
    const auto ending = harness::run(HOGBENCH_PATH, {"hogbench", "--quick"}, 60s, options);
    fs::remove_all(bin);
    if (ending.err.find("may use only") != std::string::npos)
        GTEST_SKIP() << "hogbench needs two processors to start a program: " << ending.err;
    EXPECT_EQ(ending.exit_status, 1) << ending.err;
    EXPECT_TRUE(std::regex_match(
        ending.err,
        std::regex("hogbench: cannot start stress-ng: .*/stress-ng: Exec format error\n")))
        << ending.err;
}

}  // namespace
