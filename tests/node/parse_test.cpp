// The node loader's readers, on text alone: its command line, a process's groups, this mount
// namespace's cgroup mounts and the check of a move. Each refuses what it cannot trust with a
// reason, and none needs root or a process to read.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>

#include "parse.hpp"

namespace {

using namespace hog_into;

// A command line and what the loader makes of it: a refusal (status and reason), or the load's
// user, environment and program.
struct CommandLine {
    // Doubles as the test's name through the lambda at the end of the table, so it must be unique
    // in the table and hold only letters, digits and underscores, or GoogleTest rejects it.
    std::string name;
    // The words after the loader's own name: the first entry is already an option or the PID, not
    // argv[0].
    std::vector<std::string> args;
    // In the rows below, 2 goes with usage_line, for a command line of the wrong shape, and 1 with
    // a reason that quotes the value refused.
    int status = 0;  // 0: accepted
    std::string why;
    // Compared in order as well as content: PATH comes first, then the named variables in the
    // order given. A name given twice keeps its last value, so A=1 followed by A=2 leaves one
    // entry, A=2. Refusal rows leave this out.
    std::vector<std::string> environment = {};
    // A row without --user expects whatever a default Identity holds.
    // ReadsItsSwitchesWithTheirValues pins that case to a number, uid 65532.
    Identity user = {};
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CommandLine. Without it a failure would print the struct as raw bytes.
void PrintTo(const CommandLine &line, std::ostream *os) { *os << line.name; }

class ReadsTheCommandLine : public testing::TestWithParam<CommandLine> {};

// A refusal row is checked for status and reason alone. The PID and program are fixed in the body,
// so each accepted row has to end in 42 ramhog 64, whatever options it puts before them.
TEST_P(ReadsTheCommandLine, IntoOptionsOrARefusal)
{
    const CommandLine &line = GetParam();
    // Of these five only PATH reaches the load unasked, so the plain row also proves that HOME,
    // TOKEN and LD_PRELOAD are dropped. TOKEN is here for --env TOKEN to copy, and EMPTY= to show
    // that a variable set to nothing still counts as set, unlike NOT_SET.
    const std::vector<std::string> caller{"HOME=/root", "PATH=/sbin:/bin", "TOKEN=secret",
                                          "LD_PRELOAD=/tmp/evil.so", "EMPTY="};
    Options options;
    // The result is empty on success and otherwise carries the status and reason; the parsed
    // values come back through options.
    const auto refused = parse_options(line.args, caller, options);
    if (line.status != 0) {
        // Has to be ASSERT, not EXPECT: the next lines dereference the refusal, which is not there
        // if the line was wrongly accepted.
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, line.status);
        EXPECT_EQ(refused->why, line.why);
        // What a refused parse leaves in options is not checked, so nothing should come to depend
        // on it.
        return;
    }
    // The reason is streamed only when the assertion fails, which is just when there is a refusal
    // to dereference.
    ASSERT_FALSE(refused) << refused->why;
    EXPECT_EQ(options.environment, line.environment);
    EXPECT_EQ(options.user.uid, line.user.uid);
    EXPECT_EQ(options.user.gid, line.user.gid);
    EXPECT_EQ(options.target, 42);
    EXPECT_EQ(options.program, (std::vector<std::string>{"ramhog", "64"}));
}

// What a load gets when no --env is given: the caller's PATH, unchanged, and nothing else.
const std::vector<std::string> path_only{"PATH=/sbin:/bin"};
// The shared tail of the container refusals; each row puts "container ", the ID as given and a
// space before it. The whole text is compared, so a change to the parser's wording has to be made
// here too.
const std::string not_an_id =
    "is not a container's ID: 12 to 64 lower-case hexadecimal digits, after containerd://, "
    "cri-o:// or docker:// where Kubernetes gives one";

// The numeric rows sit at the edges of a 32-bit ID. 4294967294 is the highest accepted; 4294967295
// is -1 as a uid_t, which the set-ID calls take as "leave unchanged"; 4294967296 would become 0,
// root, if it were narrowed before the range check. 00000000001 has eleven digits, one more than
// the largest ID needs, and is refused by its length though its value is 1. As a PID, 4294967295
// is likewise past what pid_t holds.
INSTANTIATE_TEST_SUITE_P(
    Loader, ReadsTheCommandLine,
    testing::Values(
        CommandLine{"plain", {"42", "ramhog", "64"}, 0, "", path_only},
        CommandLine{"after_a_double_dash", {"--", "42", "ramhog", "64"}, 0, "", path_only},
        CommandLine{"another_user", {"--user", "1000:2000", "42", "ramhog", "64"}, 0, "",
                    path_only, {1000, 2000}},
        CommandLine{"user_alone_is_its_group", {"--user", "1000", "42", "ramhog", "64"}, 0, "",
                    path_only, {1000, 1000}},
        CommandLine{"highest_user", {"--user", "4294967294", "42", "ramhog", "64"}, 0, "",
                    path_only, {4294967294U, 4294967294U}},
        CommandLine{"variables_named",
                    {"--env", "GLIBC_TUNABLES=glibc.malloc.hugetlb=1", "--env", "TOKEN",
                     "--env", "EMPTY", "42", "ramhog", "64"},
                    0,
                    "",
                    {"PATH=/sbin:/bin", "GLIBC_TUNABLES=glibc.malloc.hugetlb=1", "TOKEN=secret",
                     "EMPTY="}},
        CommandLine{"path_named_replaces_the_callers",
                    {"--env", "PATH=/opt/bin", "--env", "A=1", "--env", "A=2", "42", "ramhog",
                     "64"},
                    0,
                    "",
                    {"PATH=/opt/bin", "A=2"}},
        CommandLine{"root_user", {"--user", "0:0", "42", "ramhog"}, 1,
                    "user 0:0 is root's: the load runs without privilege"},
        CommandLine{"root_group", {"--user", "1000:0", "42", "ramhog"}, 1,
                    "user 1000:0 is root's: the load runs without privilege"},
        CommandLine{"root_user_alone", {"--user", "0", "42", "ramhog"}, 1,
                    "user 0 is root's: the load runs without privilege"},
        CommandLine{"user_that_wraps_to_root", {"--user", "4294967296:4294967296", "42", "ramhog"},
                    1, "user 4294967296:4294967296 is out of range: IDs run up to 4294967294"},
        CommandLine{"user_minus_one", {"--user", "4294967295", "42", "ramhog"}, 1,
                    "user 4294967295 is out of range: IDs run up to 4294967294"},
        CommandLine{"user_too_long", {"--user", "00000000001", "42", "ramhog"}, 2, usage_line},
        CommandLine{"user_by_name", {"--user", "nobody", "42", "ramhog"}, 2, usage_line},
        CommandLine{"negative_user", {"--user", "-1:-1", "42", "ramhog"}, 2, usage_line},
        CommandLine{"variable_not_set", {"--env", "NOT_SET", "42", "ramhog"}, 1,
                    "--env NOT_SET names a variable that is not set here"},
        CommandLine{"variable_without_a_name", {"--env", "=x", "42", "ramhog"}, 1,
                    "--env =x names no variable"},
        CommandLine{"variable_named_oddly", {"--env", "1A=x", "42", "ramhog"}, 1,
                    "--env 1A=x names no variable"},
        CommandLine{"option_at_the_end", {"--user"}, 2, usage_line},
        CommandLine{"unknown_option", {"--privileged", "42", "ramhog"}, 2, usage_line},
        CommandLine{"short_container_id", {"--container", "abc", "42", "ramhog"}, 1,
                    "container abc " + not_an_id},
        CommandLine{"upper_case_container_id", {"--container", "0123456789ABCDEF", "42", "ramhog"},
                    1, "container 0123456789ABCDEF " + not_an_id},
        CommandLine{"container_id_not_hex", {"--container", "0123456789abcdefg", "ramhog"}, 1,
                    "container 0123456789abcdefg " + not_an_id},
        CommandLine{"container_id_past_its_length",
                    {"--container", std::string(65, 'a'), "ramhog"}, 1,
                    "container " + std::string(65, 'a') + " " + not_an_id},
        CommandLine{"container_of_an_unknown_runtime",
                    {"--container", "rkt://0123456789abcdef", "ramhog"}, 1,
                    "container rkt://0123456789abcdef " + not_an_id},
        CommandLine{"container_without_a_program", {"--container", "0123456789abcdef"}, 2,
                    usage_line},
        CommandLine{"pid_without_a_container_or_program", {"ramhog", "64"}, 2, usage_line},
        CommandLine{"no_program", {"42"}, 2, usage_line},
        CommandLine{"pid_zero", {"0", "ramhog"}, 2, usage_line},
        CommandLine{"pid_past_the_kernels", {"4294967295", "ramhog"}, 2, usage_line},
        CommandLine{"pid_with_a_sign", {"+42", "ramhog"}, 2, usage_line}),
    [](const auto &tested) { return tested.param.name; });

// A container's ID, as the caller gives it, with or without a PID after it: the ID, bare, and
// the PID, or 0 where the loader finds the container's process itself.
TEST(Loader, ReadsAContainersIdWithOrWithoutAPid)
{
    // All 64 digits, the longest ID accepted. The cases with 12 digits take the other end of the
    // range.
    const std::string id = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    // Each case holds the arguments, then the container, PID and program expected from them. A
    // number after the ID is the PID only if another word follows: "7 ramhog" gives PID 7, while a
    // lone "7" gives PID 0 and a program called 7.
    const std::vector<std::tuple<std::vector<std::string>, std::string, pid_t,
                                 std::vector<std::string>>>
        cases{{{"--container", id, "ramhog", "64"}, id, 0, {"ramhog", "64"}},
              {{"--container", "containerd://" + id, "ramhog"}, id, 0, {"ramhog"}},
              {{"--container", "cri-o://" + id, "/ramhog"}, id, 0, {"/ramhog"}},
              {{"--container", "docker://0123456789ab", "7", "ramhog"}, "0123456789ab", 7,
               {"ramhog"}},
              {{"--container", "0123456789ab", "7", "ramhog", "64"}, "0123456789ab", 7,
               {"ramhog", "64"}},
              // A number alone is the program: there is nothing after it to be one.
              {{"--container", "0123456789ab", "7"}, "0123456789ab", 0, {"7"}}};
    for (const auto &[args, container, pid, program] : cases) {
        Options options;
        // The caller's environment is empty here, as these cases look only at the container, the
        // PID and the program.
        const auto refused = parse_options(args, {}, options);
        ASSERT_FALSE(refused) << args[1] << ": " << refused->why;
        EXPECT_EQ(options.container, container) << args[1];
        EXPECT_EQ(options.target, pid) << args[1];
        EXPECT_EQ(options.program, program) << args[1];
    }
}

// The containers a process is in, by the names each runtime and cgroup driver give its groups.
struct ContainerGroups {
    std::string name;
    // Text in the form of /proc/PID/cgroup, one hierarchy:controllers:path to a line. Several rows
    // leave out the last newline, so the reader must take a final line without one.
    std::string cgroup;
    // The whole list is compared, so a repeat would fail: docker_cgroupfs names the same ID on two
    // lines and expects it once. Empty means that no group names a container.
    std::vector<std::string> ids;
};

void PrintTo(const ContainerGroups &groups, std::ostream *os) { *os << groups.name; }

class FindsContainers : public testing::TestWithParam<ContainerGroups> {};

TEST_P(FindsContainers, ByTheNamesOfTheirGroups)
{
    EXPECT_EQ(container_ids(GetParam().cgroup), GetParam().ids);
}

// These two full-length IDs differ from the first digit, so no prefix of one can also pick the
// other.
const std::string one = "4f1c2a0e9b8d7c6b5a49382716f5e4d3c2b1a0918273645546372819aabbccdd";
const std::string two = "0a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f9";
// A pod's group as a path component of its own. Some rows also set it inside a slice's name;
// container_ids finds the ID either way, since it goes by the group's name and not by what lies
// above it.
const std::string pod = "pod1b2e0c5a-7d3f-4e8a-9b1c-2d3e4f5a6b7c";

// The ID is looked for in the last component of the path, bare or between a runtime's prefix and
// .scope. One extra level, named container, is allowed under a libpod scope, but container/more is
// not. The conmon rows hold a full ID in the right place and still give nothing, because that
// group belongs to the monitor beside the container. The short ID is cut to 63 digits, one too
// few.
INSTANTIATE_TEST_SUITE_P(
    Loader, FindsContainers,
    testing::Values(
        ContainerGroups{"docker_cgroupfs", "12:memory:/docker/" + one + "\n0::/docker/" + one,
                        {one}},
        ContainerGroups{"docker_systemd", "0::/system.slice/docker-" + one + ".scope", {one}},
        ContainerGroups{"containerd_cgroupfs",
                        "0::/kubepods/burstable/" + pod + "/" + one + "\n", {one}},
        ContainerGroups{"containerd_systemd",
                        "0::/kubepods.slice/kubepods-burstable.slice/kubepods-burstable-" +
                            pod + ".slice/cri-containerd-" + one + ".scope",
                        {one}},
        ContainerGroups{"crio", "0::/kubepods.slice/kubepods-besteffort.slice/crio-" + one +
                                    ".scope",
                        {one}},
        ContainerGroups{"crio_conmon", "0::/kubepods.slice/crio-conmon-" + one + ".scope", {}},
        ContainerGroups{"podman_systemd", "0::/machine.slice/libpod-" + one + ".scope/container",
                        {one}},
        ContainerGroups{"podman_cgroupfs", "0::/libpod_parent/libpod-" + one, {one}},
        ContainerGroups{"podman_conmon", "0::/machine.slice/libpod-conmon-" + one + ".scope",
                        {}},
        // Only a group's own name names a container: the outer one of two nested is not the
        // inner one's processes' container.
        ContainerGroups{"nested", "0::/docker/" + one + "/docker/" + two, {two}},
        ContainerGroups{"podman_systemd_crun", "0::/machine.slice/libpod-" + one +
                                                   ".scope/container/more",
                        {}},
        ContainerGroups{"a_look_alike_anywhere", "0::/user.slice/delegated/" + one, {one}},
        ContainerGroups{"the_node_s_own", "0::/system.slice/containerd.service\n1:name=systemd:/",
                        {}},
        ContainerGroups{"a_short_id", "0::/docker/" + one.substr(0, 63), {}},
        ContainerGroups{"upper_case", "0::/docker/4F1C2A0E9B8D7C6B5A49382716F5E4D3C2B1A0918273645"
                                      "546372819AABBCCDD",
                        {}},
        ContainerGroups{"not_a_line", "docker/" + one, {}}),
    [](const auto &tested) { return tested.param.name; });

// choose_container answers with a reason on refusal and with nothing on success, when it has put
// the full ID in chosen.
TEST(Loader, ChoosesTheOneContainerAnIdStartsOrRefuses)
{
    // The first ID is listed twice, as two processes of one container would give it. The repeat
    // must not count as a second match, or the prefix below would be refused as ambiguous.
    const std::vector<std::string> found{one, two, one};
    std::string chosen;
    EXPECT_FALSE(choose_container(found, one.substr(0, 12), chosen));
    EXPECT_EQ(chosen, one);
    EXPECT_FALSE(choose_container(found, two, chosen));
    EXPECT_EQ(chosen, two);
    // With value_or an unexpected acceptance shows up as an empty string that fails the
    // comparison, where a dereference of the missing reason would be undefined.
    EXPECT_EQ(choose_container(found, "0123456789ab", chosen).value_or(""),
              "no process here is in container 0123456789ab");
    // Shares the first 12 digits with the first ID and then goes on in zeros, 64 digits in all, so
    // a 12-digit prefix fits both.
    const std::string three = one.substr(0, 12) + std::string(52, '0');
    // The IDs are listed in sorted order, not as found: the new one is passed second but named
    // first, as its 13th digit is 0 where the other has 7. That keeps the message the same
    // whatever order the processes are read in.
    EXPECT_EQ(choose_container({one, three}, one.substr(0, 12), chosen).value_or(""),
              "container " + one.substr(0, 12) + " is the start of 2 containers' IDs: " + three +
                  ", " + one + "; give more of it");
}

// The container's first process: the one whose parent is outside it, the first to start where
// a runtime has started more in it since.
TEST(Loader, FindsAContainersFirstProcess)
{
    // Sets only the PID, the parent and the start time, the three things these cases vary; the
    // rest of Stat keeps its defaults.
    const auto member = [](pid_t pid, pid_t parent, unsigned long long start) {
        Stat stat;
        stat.pid = pid;
        stat.parent = parent;
        stat.start_ticks = start;
        return stat;
    };
    // Parent 11 is not in the list, which is what marks 12 as coming from outside the container.
    EXPECT_EQ(first_process({member(12, 11, 100)}), 12);
    // 13 and 14 have parents in the list and drop out, leaving 12. It is listed second, so taking
    // the first entry would not pass.
    EXPECT_EQ(first_process({member(13, 12, 101), member(12, 11, 100), member(14, 13, 102)}), 12)
        << "its children and theirs are not first";
    // Both 30 and 12 have a parent outside the list, so the start time decides: 100 is before 900.
    EXPECT_EQ(first_process({member(30, 11, 900), member(12, 11, 100), member(31, 30, 901)}), 12)
        << "a process started in it later by its runtime is not first";
    // Both start at tick 100, so the lower PID wins, although it is listed second.
    EXPECT_EQ(first_process({member(20, 11, 100), member(12, 11, 100)}), 12);
    // With no process there is no first one, and the answer is empty rather than PID 0.
    EXPECT_EQ(first_process({}), std::nullopt);
}

TEST(Loader, ReadsItsSwitchesWithTheirValues)
{
    Options options;
    // 7 is read as the PID because a word follows it, and options end there: -x is taken as the
    // program and not refused as an unknown option.
    ASSERT_FALSE(parse_options({"--host-process", "--container", "0123456789abcdef", "7", "-x"},
                               {}, options));
    EXPECT_TRUE(options.host_process);
    EXPECT_EQ(options.container, "0123456789abcdef");
    EXPECT_EQ(options.environment, (std::vector<std::string>{"PATH=/usr/local/bin:/usr/bin:/bin"}))
        << "a caller without PATH gives the load the usual one";
    EXPECT_EQ(options.program, (std::vector<std::string>{"-x"}));
    // No --user was given, so this is the default user, which is not root.
    EXPECT_EQ(options.user.uid, 65532U);
}

// A /proc/PID/stat line and the fields read from it, or nothing where the line cannot be trusted.
// The command's name is whatever the process called itself: up to 15 bytes, spaces and
// parentheses among them, so only the last ')' ends it.
struct StatLine {
    std::string name;
    std::string text;
    // Empty where the line must be refused. Otherwise the rows fill Stat by position, from the PID
    // to the flags, so a change in the order of its members would shift the values.
    std::optional<Stat> fields;
};

void PrintTo(const StatLine &line, std::ostream *os) { *os << line.name; }

class ReadsAStatLine : public testing::TestWithParam<StatLine> {};

// Either the whole line is read or nothing is: a single bad field gives no Stat, not one that is
// partly filled.
TEST_P(ReadsAStatLine, IntoNamedFieldsOrNothing)
{
    const StatLine &line = GetParam();
    const auto read = parse_stat(line.text);
    // Stops the test if only one side has a value; after it, checking read alone is enough before
    // both are dereferenced.
    ASSERT_EQ(read.has_value(), line.fields.has_value());
    if (!read)
        return;
    EXPECT_EQ(read->pid, line.fields->pid);
    EXPECT_EQ(read->command, line.fields->command);
    EXPECT_EQ(read->state, line.fields->state);
    EXPECT_EQ(read->parent, line.fields->parent);
    EXPECT_EQ(read->process_group, line.fields->process_group);
    EXPECT_EQ(read->session, line.fields->session);
    EXPECT_EQ(read->terminal, line.fields->terminal);
    EXPECT_EQ(read->flags, line.fields->flags);
}

// The fields after the flags, as a live process has them.
const std::string rest = " 17 0 0 0 0 0 0 0 20 0 1 0 88135 5791744 144\n";

// In "99 (a) S 1 2 3 (b)) Z 5 6 7" the name runs from the first parenthesis to the last closing
// one, giving "a) S 1 2 3 (b)", state Z and parent 5. A reader that stopped at the first closing
// one would believe state S and parent 1, which the process chose for itself. The terminal is a
// signed number and may be below zero. The last row puts twenty nines where the start time stands,
// more than 64 bits hold, so it must be refused and not wrapped or capped.
INSTANTIATE_TEST_SUITE_P(
    Loader, ReadsAStatLine,
    testing::Values(
        StatLine{"plain", "4242 (ramhog) S 4241 4242 4242 0 -1 4194560" + rest,
                 Stat{4242, "ramhog", 'S', 4241, 4242, 4242, 0, 4194560}},
        StatLine{"on_a_terminal", "7 (bash) S 1 7 7 34816 7 4194304" + rest,
                 Stat{7, "bash", 'S', 1, 7, 7, 34816, 4194304}},
        StatLine{"a_kernel_thread", "2 (kthreadd) S 0 0 0 0 -1 2129984" + rest,
                 Stat{2, "kthreadd", 'S', 0, 0, 0, 0, 2129984}},
        StatLine{"named_with_spaces_and_parentheses",
                 "99 (a) S 1 2 3 (b)) Z 5 6 7 0 -1 4194308" + rest,
                 Stat{99, "a) S 1 2 3 (b)", 'Z', 5, 6, 7, 0, 4194308}},
        StatLine{"named_as_a_stat_line_ends", "12 () ) T 1 12 12 0 -1 0" + rest,
                 Stat{12, ") ", 'T', 1, 12, 12, 0, 0}},
        StatLine{"a_terminal_numbered_below_zero", "8 (x) R 1 8 8 -2147483000 -1 0" + rest,
                 Stat{8, "x", 'R', 1, 8, 8, -2147483000, 0}},
        StatLine{"empty", "", std::nullopt},
        StatLine{"no_name", "12 S 1 12 12 0 -1 0" + rest, std::nullopt},
        StatLine{"cut_short", "12 (x) S 1 12", std::nullopt},
        StatLine{"a_field_not_a_number", "12 (x) S one 12 12 0 -1 0" + rest, std::nullopt},
        StatLine{"a_state_of_two_letters", "12 (x) SS 1 12 12 0 -1 0" + rest, std::nullopt},
        StatLine{"a_pid_not_a_number", "1x (x) S 1 12 12 0 -1 0" + rest, std::nullopt},
        StatLine{"a_start_past_any_clock",
                 "12 (x) S 1 12 12 0 -1 0 17 0 0 0 0 0 0 0 20 0 1 0 99999999999999999999 5 1\n",
                 std::nullopt}),
    [](const auto &tested) { return tested.param.name; });

// /proc/PID/cgroup as a target's groups, or as any process's: accepted with each line's parts,
// or refused.
struct Groups {
    std::string name;
    std::string text;
    std::string why;  // empty: accepted
    std::vector<std::string> paths = {};
    bool any_process = false;  // read as the tests read any process's, root groups and all
};

void PrintTo(const Groups &groups, std::ostream *os) { *os << groups.name; }

class ReadsGroups : public testing::TestWithParam<Groups> {};

// Covers both readers with one table. They split lines and refuse malformed ones alike;
// parse_groups also refuses a process in a root group or in no group at all.
TEST_P(ReadsGroups, ByTheirLinesOrRefusesThem)
{
    const Groups &tested = GetParam();
    std::vector<Group> groups;
    // 42 serves only to be quoted in the reasons; the text comes from the row, and no such process
    // has to exist.
    const auto why = tested.any_process ? parse_group_lines(tested.text, 42, groups)
                                        : parse_groups(tested.text, 42, groups);
    // An accepted row has an empty reason, so one comparison covers both outcomes and shows the
    // reason if a row is refused unexpectedly.
    EXPECT_EQ(why.value_or(""), tested.why);
    if (why)
        return;
    std::vector<std::string> paths;
    for (const Group &group : groups)
        paths.push_back(group.id + "|" + group.controllers + "|" + group.path);
    EXPECT_EQ(paths, tested.paths);
}

// A line is split at its first two colons only, so "0::/pod a:b:c" keeps the path "/pod a:b:c".
// Dots are refused only as a whole component: /a..b/.c passes, while /docker/./abc and
// /docker/../../etc do not, since the path is later joined to a mount point and could lead out of
// it. One newline ends the last line; a second makes an empty line, which is refused. A single
// root group is enough to refuse a target whose other groups are fine.
INSTANTIATE_TEST_SUITE_P(
    Loader, ReadsGroups,
    testing::Values(
        Groups{"v2", "0::/system.slice/docker-abc.scope\n", "",
               {"0||/system.slice/docker-abc.scope"}},
        Groups{"v1_and_v2",
               "4:cpu,cpuacct:/docker/abc\n1:name=systemd:/docker/abc\n0::/docker/abc\n",
               "",
               {"4|cpu,cpuacct|/docker/abc", "1|name=systemd|/docker/abc", "0||/docker/abc"}},
        Groups{"colons_and_spaces_in_a_name", "0::/pod a:b:c\n", "", {"0||/pod a:b:c"}},
        Groups{"dots_within_a_name", "0::/a..b/.c\n", "", {"0||/a..b/.c"}},
        Groups{"root_group", "0::/\n",
               "process 42 is in the root group of hierarchy 0 (cgroup v2), which is the node's, "
               "not a container's"},
        Groups{"one_root_group_of_two", "3:memory:/docker/abc\n2:pids:/\n",
               "process 42 is in the root group of hierarchy 2 (pids), which is the node's, "
               "not a container's"},
        Groups{"any_process_in_a_root_group", "3:memory:/docker/abc\n2:pids:/\n", "",
               {"3|memory|/docker/abc", "2|pids|/"}, true},
        Groups{"any_process_in_no_group", "", "", {}, true},
        Groups{"any_process_leaving_its_hierarchy", "0::/docker/../../etc\n",
               "group path /docker/../../etc of process 42 leaves its hierarchy", {}, true},
        Groups{"parent_directory", "0::/docker/../../etc\n",
               "group path /docker/../../etc of process 42 leaves its hierarchy"},
        Groups{"this_directory", "0::/docker/./abc\n",
               "group path /docker/./abc of process 42 leaves its hierarchy"},
        Groups{"relative_path", "0::docker/abc\n",
               "cannot read the groups of process 42: \"0::docker/abc\""},
        Groups{"unreachable_path", "0::/../abc (deleted)\n",
               "group path /../abc (deleted) of process 42 leaves its hierarchy"},
        Groups{"one_colon", "0:/docker\n", "cannot read the groups of process 42: \"0:/docker\""},
        Groups{"hierarchy_not_a_number", "x::/docker\n",
               "cannot read the groups of process 42: \"x::/docker\""},
        Groups{"empty_line", "0::/docker\n\n", "cannot read the groups of process 42: \"\""},
        Groups{"nothing", "", "process 42 is in no group"}),
    [](const auto &tested) { return tested.param.name; });

// A mountinfo and the directory each group is found at through it, or the refusal.
struct Mounts {
    std::string name;
    // Goes through parse_groups first, so it has to be text which that accepts; the refusals in
    // this table are those of locate.
    std::string groups;
    std::string mountinfo;
    std::string where;  // each group's directory, a line each; or the reason
};

void PrintTo(const Mounts &mounts, std::ostream *os) { *os << mounts.name; }

class LocatesGroups : public testing::TestWithParam<Mounts> {};

// locate takes the groups already parsed and fills in the dir of each, or returns the reason why
// one of them has no place under the mounts given.
TEST_P(LocatesGroups, UnderAMountOfTheirHierarchyOrRefuses)
{
    const Mounts &tested = GetParam();
    std::vector<Group> groups;
    // If the groups did not parse there would be none to locate, and the comparison below would
    // fail for the wrong cause.
    ASSERT_FALSE(parse_groups(tested.groups, 42, groups));
    const auto why = locate(tested.mountinfo, groups);
    std::string where;
    for (const Group &group : groups)
        where += group.dir + "\n";
    // The reason takes the place of the directories when there is one, so whatever dir holds after
    // a refusal is not looked at.
    EXPECT_EQ(why.value_or(where), tested.where);
}

// After the two IDs and the device come the root within the hierarchy (/), the mount point and the
// mount's own options. A varying number of optional fields follows, ended by a lone dash, and then
// the type, the source and the filesystem's options.
const std::string v2_mount = "30 23 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 "
                             "rw,nsdelegate\n";

// The directory is the mount point plus what is left of the group's path below the mount's root:
// /pods/a/b under root /pods at /mnt/pods gives /mnt/pods/a/b. The root must match whole
// components, or /pods would claim /podsx/a. Escapes such as \040 are decoded in both root and
// mount point. A v1 mount must carry all of the group's controllers. Read-only is judged by the
// mount's own options, as the filesystem's say rw in those rows too. The type is read after the
// dash, so a tmpfs mounted at /cgroup2 does not count.
INSTANTIATE_TEST_SUITE_P(
    Loader, LocatesGroups,
    testing::Values(
        Mounts{"v2", "0::/a/b\n", v2_mount, "/sys/fs/cgroup/a/b\n"},
        Mounts{"no_optional_fields", "0::/a\n",
               "30 23 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n", "/sys/fs/cgroup/a\n"},
        Mounts{"several_optional_fields", "0::/a\n",
               "30 23 0:26 / /sys/fs/cgroup rw shared:4 master:1 propagate_from:2 - cgroup2 "
               "cgroup2 rw\n",
               "/sys/fs/cgroup/a\n"},
        Mounts{"v1_by_every_controller", "4:cpu,cpuacct:/a\n",
               "31 25 0:27 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"
               "32 25 0:28 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n",
               "/sys/fs/cgroup/cpu,cpuacct/a\n"},
        Mounts{"v1_named_hierarchy", "1:name=systemd:/a\n",
               "33 25 0:29 / /sys/fs/cgroup/systemd rw - cgroup cgroup rw,xattr,name=systemd\n",
               "/sys/fs/cgroup/systemd/a\n"},
        Mounts{"a_space_in_the_mount_point", "0::/a\n",
               "30 23 0:26 / /mnt/cgroup\\040with\\040space rw - cgroup2 cgroup2 rw\n",
               "/mnt/cgroup with space/a\n"},
        Mounts{"root_below_the_hierarchy", "0::/pods/a/b\n",
               "30 23 0:26 /pods /mnt/pods rw - cgroup2 cgroup2 rw\n", "/mnt/pods/a/b\n"},
        Mounts{"root_a_prefix_of_a_name_only", "0::/podsx/a\n",
               "30 23 0:26 /pods /mnt/pods rw - cgroup2 cgroup2 rw\n"
               "31 23 0:26 /podsx /mnt/podsx rw - cgroup2 cgroup2 rw\n",
               "/mnt/podsx/a\n"},
        Mounts{"root_with_an_escaped_space", "0::/my pods/a\n",
               "30 23 0:26 /my\\040pods /mnt/p rw - cgroup2 cgroup2 rw\n", "/mnt/p/a\n"},
        Mounts{"root_that_is_the_group", "0::/pods\n",
               "30 23 0:26 /pods /mnt/pods rw - cgroup2 cgroup2 rw\n", "/mnt/pods\n"},
        Mounts{"odd_lines_passed_over", "0::/a\n",
               "garbage\n\n1 2 3\n30 23 0:26 / /x rw - cgroup2\n" + v2_mount,
               "/sys/fs/cgroup/a\n"},
        // A container's own /sys/fs/cgroup, bound in read-only, listed before the node's.
        Mounts{"a_writable_mount_over_a_read_only_one_listed_first", "0::/a\n",
               "29 23 0:26 / /ro ro,nosuid - cgroup2 cgroup2 rw\n" + v2_mount,
               "/sys/fs/cgroup/a\n"},
        Mounts{"a_read_only_mount_where_there_is_no_other", "0::/a\n",
               "29 23 0:26 / /ro ro,nosuid - cgroup2 cgroup2 rw\n", "/ro/a\n"},
        Mounts{"not_mounted", "0::/a\n", "",
               "no mount here holds group /a of hierarchy 0 (cgroup v2)"},
        Mounts{"only_a_v1_mount_for_v2", "0::/a\n",
               "31 25 0:27 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n",
               "no mount here holds group /a of hierarchy 0 (cgroup v2)"},
        Mounts{"a_controller_missing", "4:cpu,cpuacct:/a\n",
               "31 25 0:27 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n",
               "no mount here holds group /a of hierarchy 4 (cpu,cpuacct)"},
        Mounts{"root_elsewhere", "0::/a\n",
               "30 23 0:26 /b /mnt/b rw - cgroup2 cgroup2 rw\n",
               "no mount here holds group /a of hierarchy 0 (cgroup v2)"},
        Mounts{"a_fake_type_in_a_path", "0::/a\n",
               "30 23 0:26 / /cgroup2 rw - tmpfs cgroup2 rw\n",
               "no mount here holds group /a of hierarchy 0 (cgroup v2)"}),
    [](const auto &tested) { return tested.param.name; });

// A container's groups are the ones its runtime made: named by the ID in that runtime's form,
// under that runtime's own parent. Anything else that names the ID is someone's look-alike.
struct RuntimeGroup {
    std::string name;
    // A group's path alone, without the hierarchy and controllers that stand before it in
    // /proc/PID/cgroup.
    std::string path;
    std::string reason;  // empty where the group is container one's
};

void PrintTo(const RuntimeGroup &group, std::ostream *os) { *os << group.name; }

class KnowsARuntimesGroup : public testing::TestWithParam<RuntimeGroup> {};

// This is stricter than container_ids, which takes a matching name under whatever parent; here the
// parent has to fit the runtime too.
TEST_P(KnowsARuntimesGroup, ByItsNameAndItsParent)
{
    std::string id;
    const auto why = container_of_group(GetParam().path, id);
    EXPECT_EQ(why.value_or(""), GetParam().reason);
    // On refusal the ID must stay empty, so a caller cannot pick up one from a group that was
    // turned down.
    EXPECT_EQ(id, why ? "" : one);
}

// Given when the last part of the path fits no runtime's form, whatever its parent: /docker/x
// followed by a full ID fails here although /docker is a proper parent.
const std::string not_a_name = "its name is no runtime's name for a container's group";
// Given only once the name has passed, so a row that expects this also shows that its name was
// recognised.
const std::string not_a_parent =
    "its runtime does not make it there: the group above it is no runtime's own";
// The pod's UID as the cgroupfs driver writes it, with its dashes.
const std::string uid = "1b2e0c5a-7d3f-4e8a-9b1c-2d3e4f5a6b7c";
// The same UID for systemd's slices. There a dash in a slice's name marks a level of nesting, so
// the dashes within the UID are written as underscores.
const std::string slice_uid = "1b2e0c5a_7d3f_4e8a_9b1c_2d3e4f5a6b7c";

// A pod's group may sit right under the kubelet's top group, as the guaranteed rows have it, or
// under its burstable or besteffort class. In the systemd form the class is written twice, in the
// slice above and in the pod's own name, and the two must agree: a besteffort pod under the
// burstable slice is refused. The pod's UID cannot be left out, and no level may come between the
// class and the pod.
INSTANTIATE_TEST_SUITE_P(
    Loader, KnowsARuntimesGroup,
    testing::Values(
        RuntimeGroup{"docker_cgroupfs", "/docker/" + one, ""},
        RuntimeGroup{"docker_systemd", "/system.slice/docker-" + one + ".scope", ""},
        RuntimeGroup{"containerd_cgroupfs", "/kubepods/burstable/pod" + uid + "/" + one, ""},
        RuntimeGroup{"containerd_cgroupfs_guaranteed", "/kubepods/pod" + uid + "/" + one, ""},
        RuntimeGroup{"containerd_systemd",
                     "/kubepods.slice/kubepods-burstable.slice/kubepods-burstable-pod" +
                         slice_uid + ".slice/cri-containerd-" + one + ".scope",
                     ""},
        RuntimeGroup{"containerd_systemd_guaranteed",
                     "/kubepods.slice/kubepods-pod" + slice_uid + ".slice/cri-containerd-" +
                         one + ".scope",
                     ""},
        RuntimeGroup{"crio_systemd",
                     "/kubepods.slice/kubepods-besteffort.slice/kubepods-besteffort-pod" +
                         slice_uid + ".slice/crio-" + one + ".scope",
                     ""},
        RuntimeGroup{"crio_cgroupfs", "/kubepods/besteffort/pod" + uid + "/crio-" + one, ""},
        RuntimeGroup{"docker_under_the_kubelet",
                     "/kubepods.slice/kubepods-pod" + slice_uid + ".slice/docker-" + one +
                         ".scope",
                     ""},
        RuntimeGroup{"podman_systemd", "/machine.slice/libpod-" + one + ".scope", ""},
        RuntimeGroup{"podman_systemd_crun", "/machine.slice/libpod-" + one + ".scope/container",
                     ""},
        RuntimeGroup{"podman_cgroupfs", "/libpod_parent/libpod-" + one, ""},
        // The ID further up: a group below a container's is not the container's.
        RuntimeGroup{"below_a_container", "/docker/" + one + "/sub", not_a_name},
        RuntimeGroup{"conmon", "/machine.slice/libpod-conmon-" + one + ".scope", not_a_name},
        RuntimeGroup{"a_short_id", "/docker/" + one.substr(1), not_a_name},
        RuntimeGroup{"the_id_inside_a_name", "/docker/x" + one, not_a_name},
        RuntimeGroup{"the_root", "/", not_a_name},
        // The right name, made where its runtime never makes it.
        RuntimeGroup{"in_a_delegated_subtree", "/user.slice/delegated/" + one, not_a_parent},
        RuntimeGroup{"docker_at_the_top", "/" + one, not_a_parent},
        RuntimeGroup{"under_another_container", "/docker/" + two + "/docker/" + one,
                     not_a_parent},
        RuntimeGroup{"docker_scope_elsewhere", "/user.slice/docker-" + one + ".scope",
                     not_a_parent},
        RuntimeGroup{"rootless_podman",
                     "/user.slice/user-1000.slice/user@1000.service/user.slice/libpod-" + one +
                         ".scope",
                     not_a_parent},
        RuntimeGroup{"the_pod_of_another_runtime", "/machine.slice/cri-containerd-" + one + ".scope",
                     not_a_parent},
        RuntimeGroup{"a_pod_group_not_the_kubelet_s", "/delegated/pod" + uid + "/" + one,
                     not_a_parent},
        RuntimeGroup{"a_pod_slice_of_another_class",
                     "/kubepods.slice/kubepods-burstable.slice/kubepods-besteffort-pod" +
                         slice_uid + ".slice/cri-containerd-" + one + ".scope",
                     not_a_parent},
        RuntimeGroup{"a_pod_group_with_no_uid", "/kubepods/burstable/pod/" + one, not_a_parent},
        RuntimeGroup{"a_pod_group_too_deep", "/kubepods/burstable/x/pod" + uid + "/" + one,
                     not_a_parent}),
    [](const auto &tested) { return tested.param.name; });

TEST(Loader, RequiresEveryGroupToBeTheContainers)
{
    std::vector<Group> groups;
    // Three groups to combine below: the container's own, one of another container, and one that
    // has the right ID under a parent no runtime uses.
    ASSERT_FALSE(parse_groups("4:cpu:/docker/" + one + "\n0::/docker/" + two + "\n1:name=systemd:/x/" +
                                  one + "\n",
                              42, groups));
    EXPECT_FALSE(check_container({groups[0]}, one));
    // The ID may be given as a prefix, the same 12 digits that choose_container takes.
    EXPECT_FALSE(check_container({groups[0]}, one.substr(0, 12)));
    // The first group is right and the second is not: one stray group is enough to refuse. It is a
    // well-formed group of another container, so the message ends without a further reason.
    EXPECT_EQ(check_container({groups[0], groups[1]}, one).value_or(""),
              "group /docker/" + two + " of hierarchy 0 (cgroup v2) is not container " + one +
                  "'s");
    // Here the ID matches and only the place is wrong, so the reason from container_of_group is
    // added; without it the message would seem to contradict itself.
    EXPECT_EQ(check_container({groups[0], groups[2]}, one).value_or(""),
              "group /x/" + one + " of hierarchy 1 (name=systemd) is not container " + one +
                  "'s: " + not_a_parent);
}

// Every process that names the container is in the same groups as its first, or the loader
// refuses and names the first line where they differ.
TEST(Loader, RequiresOneSetOfGroupsForAContainer)
{
    const std::string real = "4:cpu:/docker/" + one + "\n0::/docker/" + one + "\n";
    // The v1 line is the real one and only the v2 line differs. Its path still ends in the
    // container's ID, so a search by name alone would count this process as a member.
    const std::string look_alike = "4:cpu:/docker/" + one + "\n0::/user.slice/d/" + one + "\n";
    // A single process has nothing to disagree with, so one set is accepted as it stands.
    EXPECT_FALSE(check_one_set({{10, real}}, one));
    EXPECT_FALSE(check_one_set({{10, real}, {11, real}}, one));
    // Process 10, the first in the list, is what the others are held against. 11 agrees and 12
    // differs in its second line, which is the one quoted for both.
    EXPECT_EQ(check_one_set({{10, real}, {11, real}, {12, look_alike}}, one).value_or(""),
              "two sets of groups name container " + one + ": process 12 is in \"0::/user.slice/d/" +
                  one + "\" where process 10 is in \"0::/docker/" + one + "\"");
    // The extra line has no counterpart in process 10 and is quoted against an empty string. A
    // comparison that ended with the shorter text would have let this through.
    EXPECT_EQ(check_one_set({{10, real}, {12, real + "3:pids:/docker/" + one + "\n"}}, one)
                  .value_or(""),
              "two sets of groups name container " + one + ": process 12 is in \"3:pids:/docker/" +
                  one + "\" where process 10 is in \"\"");
}

// The move is good only if this process's groups and the target's, read again, are both the
// target's as first read, line for line.
struct Move {
    std::string name;
    // The groups of the loader's own process as read after the move; the next field is the
    // target's, read at the same point.
    std::string own;
    std::string target_now;
    std::string why;
};

void PrintTo(const Move &move, std::ostream *os) { *os << move.name; }

class ChecksTheMove : public testing::TestWithParam<Move> {};

TEST_P(ChecksTheMove, AgainstTheTargetsGroups)
{
    // The target's groups as first read, the same for the whole table; each row varies only the
    // two later readings.
    const std::string wanted = "3:memory:/a\n0::/a\n";
    EXPECT_EQ(check_joined(wanted, GetParam().own, GetParam().target_now).value_or(""),
              GetParam().why);
}

// Lines are compared by position, and a missing one reads as empty: with only "3:memory:/a"
// joined, the second line is "" against "0::/a". Lines left over after the wanted ones get a
// message of their own. In target_gone the text is empty, as for a process that has ended, so the
// first line already differs.
INSTANTIATE_TEST_SUITE_P(
    Loader, ChecksTheMove,
    testing::Values(
        Move{"joined", "3:memory:/a\n0::/a\n", "3:memory:/a\n0::/a\n", ""},
        Move{"landed_elsewhere", "3:memory:/b\n0::/a\n", "3:memory:/a\n0::/a\n",
             "this process joined \"3:memory:/b\", not \"3:memory:/a\""},
        Move{"one_group_missing", "3:memory:/a\n", "3:memory:/a\n0::/a\n",
             "this process joined \"\", not \"0::/a\""},
        Move{"one_group_more", "3:memory:/a\n0::/a\n1:pids:/a\n", "3:memory:/a\n0::/a\n",
             "this process joined more groups than the target was in"},
        Move{"target_moved", "3:memory:/a\n0::/a\n", "3:memory:/a\n0::/b\n",
             "the target moved to \"0::/b\", not \"0::/a\""},
        Move{"target_gone", "3:memory:/a\n0::/a\n", "",
             "the target moved to \"\", not \"3:memory:/a\""}),
    [](const auto &tested) { return tested.param.name; });

TEST(Loader, TakesTheTargetsOomScoreButNeverTheOneNoKillerEnds)
{
    // On Linux -1000 exempts a process from the OOM killer altogether, so it is raised to -999 and
    // the load can still be killed. The other values from -999 to 1000 pass through unchanged.
    // Beyond the kernel's range, or where the text is not a single number with at most a newline
    // after it, the answer is empty rather than a guess.
    const std::vector<std::pair<std::string, std::optional<int>>> cases{
        {"700\n", 700},   {"0", 0},          {"-999\n", -999}, {"-1000\n", -999},
        {"1000", 1000},   {"1001", {}},      {"-1001", {}},    {"", {}},
        {"x", {}},        {"-", {}},         {"7 00", {}}};
    for (const auto &[text, adj] : cases)
        EXPECT_EQ(load_oom_score_adj(text), adj) << text;
}

// The start of an ELF file: its header for the width and byte order given, then its program
// header table, one entry of each type given, at offset table (0: just after the header).
std::string elf(bool wide, bool big_endian, std::vector<std::uint32_t> types,
                std::size_t table = 0, std::uint16_t count = 0)
{
    // The sizes fixed by the ELF format: a 64-byte header and 56-byte program headers in a 64-bit
    // file, 52 and 32 in a 32-bit one.
    const std::size_t header = wide ? 64 : 52, entry = wide ? 56 : 32;
    table = table != 0 ? table : header;
    // Sized for the entries really written, not for the number claimed in count, which is how a
    // file can promise more than it holds. Three types in a 64-bit file make 64 + 3 * 56 = 232
    // bytes, and whatever is not set below stays zero.
    std::string bytes(std::max<std::size_t>(header, table + types.size() * entry), '\0');
    // Writes the low size bytes of value in the file's byte order, whatever the order of the
    // machine running the test. The lowest byte goes first, or last for big-endian: 56 in two
    // bytes is 38 00 or 00 38 in hexadecimal.
    const auto put = [&](std::size_t at, std::uint64_t value, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i)
            bytes[at + (big_endian ? size - 1 - i : i)] = static_cast<char>(value >> (8 * i));
    };
    // The literal is in two parts because a hexadecimal escape takes every hex digit that follows:
    // in one piece the E of ELF would be read as part of \x7f.
    bytes.replace(0, 4, "\x7f" "ELF");
    // Byte 4 tells the width and byte 5 the byte order. A reader needs both before it can find or
    // decode the fields below.
    bytes[4] = wide ? 2 : 1;
    bytes[5] = big_endian ? 2 : 1;
    // The offset of the program header table. It is 8 bytes wide in a 64-bit file and 4 in a
    // 32-bit one, which is why the later fields move as well.
    put(wide ? 0x20 : 0x1c, table, wide ? 8 : 4);
    put(wide ? 0x36 : 0x2a, entry, 2);
    // The number of entries the header claims. When count is 0 it is the true number.
    put(wide ? 0x38 : 0x2c, count != 0 ? count : types.size(), 2);
    // The type is the first four bytes of an entry in both widths, so one line serves for both;
    // the remaining fields stay zero.
    for (std::size_t i = 0; i < types.size(); ++i)
        put(table + i * entry, types[i], 4);
    return bytes;
}

// Gives up to the first 64 KiB of a file, or an empty string if it cannot be opened.
std::string start_of(const char *path)
{
    std::ifstream file(path, std::ios::binary);
    std::string start(64 * 1024, '\0');
    file.read(start.data(), static_cast<std::streamsize>(start.size()));
    // A file shorter than the buffer makes read fail, but gcount still tells how many bytes
    // arrived. Without the cut the zeros left in the buffer would pass for contents of the file.
    start.resize(static_cast<std::size_t>(file.gcount()));
    return start;
}

TEST(Loader, RunsOnlyAProgramThatNeedsNoInterpreter)
{
    // Program header types from the ELF format. It is an interp entry that makes the kernel start
    // a dynamic loader by its path, and that path would be looked up in the container's files.
    constexpr std::uint32_t load = 1, interp = 3, note = 4;
    const std::string interpreted = "needs an interpreter, which would be the container's";
    // The table at 1 << 20 lies 1 MiB into the file while only the first 64 KiB are handed over.
    // The row with 40 headers would need 64 + 40 * 56 = 2304 bytes and has 120. Both must be
    // refused, since an interp entry could be among the headers not seen. Text with neither an ELF
    // nor a #! start is accepted here, because exec will turn it down itself.
    const struct {
        const char *name;
        std::string start;
        std::string why;  // empty: accepted
    } cases[] = {
        {"a static 64-bit program", elf(true, false, {load, load, note}), ""},
        {"a dynamic 64-bit program", elf(true, false, {load, interp, load}), interpreted},
        {"a dynamic big-endian one", elf(true, true, {load, interp}), interpreted},
        {"a static 32-bit one", elf(false, false, {load, note}), ""},
        {"a dynamic 32-bit big-endian one", elf(false, true, {interp}), interpreted},
        {"a script", "#!/bin/sh\nexec ramhog 16\n", interpreted},
        {"headers past what is read", elf(true, false, {load}, 1 << 20, 1).substr(0, 1 << 16),
         "has program headers beyond what the loader reads of it"},
        {"more headers than the file holds", elf(true, false, {load}, 0, 40),
         "has program headers beyond what the loader reads of it"},
        {"not a program at all, left to exec", "ramhog 16\n", ""},
        {"this build's ramhog", start_of(RAMHOG_PATH), ""},
        {"the shell, as Debian links it", start_of("/bin/sh"), interpreted},
    };
    for (const auto &c : cases) {
        // The loop is a single test, so this is what tells which row failed.
        SCOPED_TRACE(c.name);
        const Reason why = check_program_start(c.start);
        if (c.why.empty())
            EXPECT_FALSE(why) << *why;
        else
            EXPECT_TRUE(why && why->starts_with(c.why)) << why.value_or("accepted");
    }
}

TEST(Loader, EscapesWhatATerminalWouldObey)
{
    EXPECT_EQ(escaped("plain /a:b c"), "plain /a:b c");
    // 0x1b begins a terminal's control sequences and 0x07 ends the one that sets the title. Once
    // both are written out as text, the rest is ordinary characters and can stay.
    EXPECT_EQ(escaped("\x1b]0;owned\x07\x1b[2J"), "\\x1b]0;owned\\x07\\x1b[2J");
    // The input holds a real backslash followed by x1b, not the control byte. Doubling the
    // backslash keeps the two apart in the output.
    EXPECT_EQ(escaped("a\\x1b"), "a\\\\x1b") << "a backslash cannot pass for an escape";
    // The bytes c2 9b are the UTF-8 form of U+009B, which some terminals obey just like 0x1b
    // followed by a bracket, so bytes above 0x7f are escaped too. The literal is split so that 31
    // is not read as part of the escape.
    EXPECT_EQ(escaped("\xc2\x9b" "31m\x7f"), "\\xc2\\x9b31m\\x7f");
    EXPECT_EQ(escaped("line\nnext\tcell\r"), "line\\x0anext\\x09cell\\x0d");
    // With true, newline and tab are kept for text of several lines. The carriage return is still
    // escaped, because it would let later text overwrite the start of the line.
    EXPECT_EQ(escaped("line\nnext\tcell\r", true), "line\nnext\tcell\\x0d");
}

}  // namespace
