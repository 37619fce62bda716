// Each program alone in an empty root, with no loader, library or file beside it: what a
// container built from scratch gives it.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "harness.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Program {
    std::string path;
    std::string usage;  // the usage line under the name /program
    std::string arg;    // an argument that puts a small load on
    std::function<bool(const harness::Process &)> loaded;
};

void PrintTo(const Program &program, std::ostream *os) { *os << program.path; }

class AloneInAnEmptyRoot : public testing::TestWithParam<Program> {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "chroot needs root; run the tests as root to check this";
        if (harness::emulated)
            GTEST_SKIP() << "an empty root has no emulator to run a program built for another "
                            "machine";
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
        char dir[] = "/tmp/hogs-root-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root_ = dir;
        // copy_file carries the permission bits over too, so the copy stays executable.
        fs::copy_file(GetParam().path, root_ / "program");
    }

    void TearDown() override
    {
        // TearDown also runs after SetUp skips or fails, when root_ may still be empty and there
        // is nothing to remove.
        if (!root_.empty())
            fs::remove_all(root_);
    }

    harness::Process start(const std::vector<std::string> &args) const
    {
        // The program path is resolved inside the new root: start({"16"}) runs chroot with root_,
        // /program and 16.
        std::vector<std::string> argv{"chroot", root_, "/program"};
        argv.insert(argv.end(), args.begin(), args.end());
        return {CHROOT_PATH, argv};
    }

    fs::path root_;
};

TEST_P(AloneInAnEmptyRoot, PrintsUsageAndHoldsItsLoadUntilTerminated)
{
    const Program &program = GetParam();
    const auto usage = start({}).wait();
    EXPECT_EQ(usage.out, program.usage);
    EXPECT_EQ(usage.exit_status, 0);

    auto hog = start({program.arg});
    EXPECT_TRUE(harness::wait_until([&] { return program.loaded(hog); }, 30s));
    // chroot execs the program in its own place, so the process measured and signalled here is the
    // program itself.
    hog.signal(SIGTERM);
    const auto ending = hog.wait(5s);
    EXPECT_EQ(ending.term_signal, SIGTERM);
    EXPECT_EQ(ending.out + ending.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Programs, AloneInAnEmptyRoot,
    testing::Values(Program{RAMHOG_PATH, "usage: /program MEM_IN_MB\n", "16",
                            [](const harness::Process &hog) {
                                // 16 MiB is 16384 KiB; an unreadable size counts as 0, so the wait
                                // goes on.
                                return hog.rss_kib().value_or(0) >= 16 * 1024;
                            }},
                    Program{SPINHOG_PATH, "usage: /program CPU_PERCENT\n", "50",
                            [](const harness::Process &hog) {
                                // 200 ms of processor time, which a 50 percent load gathers in
                                // about 0.4 s, well within the 30 s wait.
                                return hog.cpu_ns().value_or(0) >= 200'000'000;
                            }}));

}  // namespace
