// The image run as a container, with runc and real cgroup limits: the kernel's OOM killer ends
// a ramhog over its memory limit, a ramhog under it is held and charged to the container,
// spinhog is throttled to its CPU quota, and SIGTERM to the container ends it at once.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "cgroup.hpp"
#include "elf.hpp"
#include "harness.hpp"
#include "text.hpp"

namespace {

using namespace std::chrono_literals;
using text::read_file;
namespace fs = std::filesystem;

const std::string image_archive = IMAGE_ARCHIVE;
const std::string node_image_archive = NODE_IMAGE_ARCHIVE;
constexpr long mib = 1024 * 1024;

std::string tool(const std::string &name)
{
    for (const char *dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"})
        if (fs::exists(fs::path(dir) / name))
            return (fs::path(dir) / name).string();
    return "";
}

using json = nlohmann::json;

// A tool's JSON output; null when it printed none.
json parsed(const std::string &text)
{
    const json value = json::parse(text, nullptr, false);
    return value.is_discarded() ? json() : value;
}

// The limits a container runs under; 0 leaves one unset.
struct Limits {
    long memory_bytes = 0;  // memory, and memory plus swap alike, so nothing goes to swap
    long cpu_quota_us = 0;  // per 100 ms period
};

// Unpacks the image once into a root for all cases, and runs each case as a container of its
// own on that root.
class Container : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (harness::emulated) {
            skip_ = "the image of a cross build holds programs this machine cannot run without "
                    "binfmt_misc, which the tests leave alone";
            return;
        }
        if (geteuid() != 0) {
            skip_ = "runc needs root; run the tests as root to check the image";
            return;
        }
        for (const char *name : {"runc", "skopeo", "umoci"})
            if (tool(name).empty()) {
                skip_ = std::string(name) + " is not installed; .ci/run installs it";
                return;
            }
        for (const std::string &archive : {image_archive, node_image_archive})
            if (!fs::exists(archive)) {
                skip_ = archive + " was not built: buildah is missing or the image test did "
                                  "not run (cmake --build --preset default --target image)";
                return;
            }
        char dir[] = "/tmp/hogs-image-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        work_ = dir;
        unpack(image_archive, work_ / "image", image_config_);
        unpack(node_image_archive, work_ / "node", node_config_);
        rootfs_ = work_ / "image" / "rootfs";
    }

    // Unpacks an image archive into dir: its root, and the runtime configuration a container
    // engine derives from the image, which umoci makes.
    static void unpack(const std::string &archive, const fs::path &dir, json &config)
    {
        const auto layout = (dir.string() + "-layout");
        const auto copied = harness::run(
            tool("skopeo"),
            {"skopeo", "copy", "--quiet", "oci-archive:" + archive, "oci:" + layout + ":image"},
            60s);
        ASSERT_EQ(copied.exit_status, 0) << copied.err;
        const auto unpacked = harness::run(
            tool("umoci"), {"umoci", "unpack", "--image", layout + ":image", dir.string()}, 60s);
        ASSERT_EQ(unpacked.exit_status, 0) << unpacked.err;
        config = parsed(read_file(dir / "config.json"));
        ASSERT_TRUE(config.is_object()) << "umoci wrote no runtime configuration";
    }

    // The files of an unpacked image's root, each checked to be static and stripped.
    static std::vector<std::string> static_and_stripped(const fs::path &rootfs)
    {
        std::vector<std::string> files;
        for (const auto &entry : fs::recursive_directory_iterator(rootfs))
            if (!entry.is_directory())
                files.push_back(fs::relative(entry.path(), rootfs).string());
        std::sort(files.begin(), files.end());
        for (const auto &file : files) {
            const auto elf = probes::read_elf((rootfs / file).string());
            EXPECT_TRUE(elf) << file;
            EXPECT_FALSE(elf && (elf->has_interpreter || elf->has_dynamic))
                << file << " is not static";
            EXPECT_FALSE(elf && elf->has_symbols) << file << " is not stripped";
        }
        return files;
    }

    static void TearDownTestSuite()
    {
        if (!work_.empty())
            fs::remove_all(work_);
    }

    void SetUp() override
    {
        if (!skip_.empty())
            GTEST_SKIP() << skip_;
    }

    void TearDown() override
    {
        if (!id_.empty())
            harness::run(tool("runc"), {"runc", "delete", "--force", id_});
    }

    // Starts `args` in the image as a container, in the foreground of runc.
    harness::Process run(const std::vector<std::string> &args, const Limits &limits)
    {
        static int count = 0;
        id_ = "hogs-test-" + std::to_string(getpid()) + "-" + std::to_string(++count);
        const fs::path bundle = work_ / id_;
        fs::create_directories(bundle);

        // The image's own configuration, with the shared root, the command (or, given none, the
        // image's own), no terminal and the limits of the case.
        json config = image_config_;
        config["root"]["path"] = rootfs_.string();
        config["process"]["terminal"] = false;
        if (!args.empty())
            config["process"]["args"] = args;
        json &resources = config["linux"]["resources"];
        if (limits.memory_bytes > 0)
            resources["memory"] = {{"limit", limits.memory_bytes}, {"swap", limits.memory_bytes}};
        if (limits.cpu_quota_us > 0)
            resources["cpu"] = {{"quota", limits.cpu_quota_us}, {"period", 100'000}};
        std::ofstream(bundle / "config.json") << config.dump(2);

        return {tool("runc"), {"runc", "run", "--bundle", bundle, id_}};
    }

    // The container's first process, as the host sees it; 0 until it has started.
    pid_t container_pid() const
    {
        const json state = parsed(harness::run(tool("runc"), {"runc", "state", id_}).out);
        return state.is_object() ? state.value("pid", 0) : 0;
    }

    // Bytes charged to the container's memory cgroup, as runc reports it.
    long memory_charge() const
    {
        const json events =
            parsed(harness::run(tool("runc"), {"runc", "events", "--stats", id_}).out);
        const json::json_pointer usage("/data/memory/usage/usage");
        return events.contains(usage) ? events[usage].get<long>() : 0;
    }

    inline static std::string skip_;
    inline static fs::path work_;
    inline static fs::path rootfs_;
    inline static json image_config_;
    inline static json node_config_;
    std::string id_;
};

// Checks of an image archive that hold for both images.
void index_lists_every_platform(const std::string &archive);
void carries_its_labels(const std::string &archive);

TEST_F(Container, HoldsBothProgramsAloneStaticAndStripped)
{
    EXPECT_EQ(static_and_stripped(rootfs_),
              (std::vector<std::string>{"usr/local/bin/ramhog", "usr/local/bin/spinhog"}));
}

// The node image: the loader beside the programs, started as root by its entry point, with
// the load image's labels and its own title.
TEST_F(Container, NodeImageHoldsTheLoaderAsItsEntryPointForRoot)
{
    EXPECT_EQ(static_and_stripped(work_ / "node" / "rootfs"),
              (std::vector<std::string>{"usr/local/bin/hog-into", "usr/local/bin/ramhog",
                                        "usr/local/bin/spinhog"}));
    const json &process = node_config_["process"];
    EXPECT_EQ(process["user"].value("uid", -1), 0) << process;
    EXPECT_EQ(process["user"].value("gid", -1), 0) << process;
    EXPECT_EQ(process["args"], json::array({"/usr/local/bin/hog-into"})) << process;
    const auto config = harness::run(
        tool("skopeo"), {"skopeo", "inspect", "--config", "oci-archive:" + node_image_archive});
    EXPECT_NE(config.out.find("\"org.opencontainers.image.title\": \"hogs-node\""),
              std::string::npos)
        << config.out;
    EXPECT_NE(config.out.find("run privileged, on purpose, by a cluster administrator"),
              std::string::npos)
        << config.out;
}

TEST_F(Container, ImageIndexListsEveryPlatform)
{
    for (const std::string &archive : {image_archive, node_image_archive}) {
        SCOPED_TRACE(archive);
        index_lists_every_platform(archive);
    }
}

void index_lists_every_platform(const std::string &archive)
{
    const auto index =
        harness::run(tool("skopeo"), {"skopeo", "inspect", "--raw", "oci-archive:" + archive});
    ASSERT_EQ(index.exit_status, 0) << index.err;
    EXPECT_NE(index.out.find("application/vnd.oci.image.index.v1+json"), std::string::npos);
    std::istringstream platforms(IMAGE_PLATFORMS);
    for (std::string platform; platforms >> platform;) {
        // os/architecture[/variant], as linux/arm/v7
        std::istringstream parts(platform);
        std::string os, architecture, variant;
        std::getline(parts, os, '/');
        std::getline(parts, architecture, '/');
        std::getline(parts, variant);
        const std::string entry = "\"platform\":{\"architecture\":\"" + architecture +
                                  "\",\"os\":\"" + os + "\"" +
                                  (variant.empty() ? "" : ",\"variant\":\"" + variant + "\"") +
                                  "}";
        EXPECT_NE(index.out.find(entry), std::string::npos) << platform << " is missing:\n"
                                                            << index.out;
    }
}

// The labels name the commit the image was built from and its time, and the source only where
// one is configured.
TEST_F(Container, CarriesItsRevisionAndTimeAndASourceLabelOnlyWhereOneIsConfigured)
{
    for (const std::string &archive : {image_archive, node_image_archive}) {
        SCOPED_TRACE(archive);
        carries_its_labels(archive);
    }
}

void carries_its_labels(const std::string &archive)
{
    const auto config =
        harness::run(tool("skopeo"), {"skopeo", "inspect", "--config", "oci-archive:" + archive});
    ASSERT_EQ(config.exit_status, 0) << config.err;
    EXPECT_NE(config.out.find("\"org.opencontainers.image.licenses\": \"MIT\""),
              std::string::npos)
        << config.out;
    auto head = harness::run("/usr/bin/git", {"git", "-C", SOURCE_DIR, "rev-parse", "HEAD"}).out;
    head.erase(head.find_last_not_of('\n') + 1);
    EXPECT_NE(config.out.find("\"org.opencontainers.image.revision\": \"" + head + "\""),
              std::string::npos)
        << config.out;
    EXPECT_TRUE(std::regex_search(
        config.out, std::regex(R"("org.opencontainers.image.created": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ")")))
        << config.out;
    const std::string source_url = HOGS_SOURCE_URL;
    const auto label = config.out.find("\"org.opencontainers.image.source\"");
    if (source_url.empty())
        EXPECT_EQ(label, std::string::npos) << config.out;
    else
        EXPECT_NE(config.out.find("\"org.opencontainers.image.source\": \"" + source_url + "\""),
                  std::string::npos)
            << config.out;
}

TEST_F(Container, RunsAsANonRootUserByNumber)
{
    const json &user = image_config_["process"]["user"];
    EXPECT_EQ(user.value("uid", -1), 65532) << user;
    EXPECT_EQ(user.value("gid", -1), 65532) << user;
}

// The image's own command, as `docker run IMAGE` runs it with none given.
TEST_F(Container, WithNoCommandPrintsAUsageLine)
{
    const auto ending = run({}, {}).wait(30s);
    EXPECT_EQ(ending.out, "usage: ramhog MEM_IN_MB\n") << ending.err;
    EXPECT_EQ(ending.exit_status, 0);
}

TEST_F(Container, RamhogOverItsMemoryLimitIsKilledByTheKernel)
{
    auto hog = run({"ramhog", "256"}, {.memory_bytes = 128 * mib, .cpu_quota_us = 0});
    const auto ending = hog.wait(60s);
    EXPECT_FALSE(ending.timed_out);
    EXPECT_EQ(ending.exit_status, 128 + SIGKILL) << ending.err;
    EXPECT_EQ(ending.out, "");
}

TEST_F(Container, RamhogUnderItsLimitIsHeldAndEndsAtOnceOnSigterm)
{
    auto hog = run({"ramhog", "64"}, {.memory_bytes = 128 * mib, .cpu_quota_us = 0});
    const bool charged =
        harness::wait_until([&] { return memory_charge() >= 64 * mib; }, 30s, 50ms);
    if (!charged) {
        const auto events = harness::run(tool("runc"), {"runc", "events", "--stats", id_});
        const auto state = harness::run(tool("runc"), {"runc", "state", id_});
        FAIL() << memory_charge() << " bytes charged; runc events said: " << events.out
               << events.err << "\nrunc state said: " << state.out << state.err;
    }
    EXPECT_LE(memory_charge(), 96 * mib);
    EXPECT_EQ(harness::status_field(container_pid(), "Uid"), 65532) << "not the image's user";

    harness::run(tool("runc"), {"runc", "kill", id_, "TERM"});
    const auto ending = hog.wait(1s);
    EXPECT_FALSE(ending.timed_out) << "still running 1 s after SIGTERM";
    EXPECT_EQ(ending.exit_status, 128 + SIGTERM);
    EXPECT_EQ(ending.out + ending.err, "");
}

TEST_F(Container, SpinhogIsThrottledToItsCpuQuota)
{
    auto hog = run({"spinhog", "100"}, {.memory_bytes = 0, .cpu_quota_us = 25'000});
    pid_t pid = 0;
    ASSERT_TRUE(harness::wait_until([&] { return (pid = container_pid()) > 0; }, 30s, 10ms));
    const probes::Cgroup group(pid);
    ASSERT_TRUE(harness::wait_until([&] { return group.throttled_periods().value_or(0) > 0; },
                                    10s, 10ms))
        << "never held back by its quota";

    const auto share = probes::share_over([pid] { return harness::cpu_ns(pid); }, 2s);
    ASSERT_TRUE(share) << "the process ended";
    EXPECT_NEAR(*share, 25.0, 3.0);

    harness::run(tool("runc"), {"runc", "kill", id_, "TERM"});
    EXPECT_EQ(hog.wait(5s).exit_status, 128 + SIGTERM);
}

}  // namespace
