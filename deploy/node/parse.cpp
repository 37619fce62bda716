/*
 * Turns text into checked values and decides, without opening a file, whether what it says can be
 * accepted. Numbers for IDs, PIDs and most stat fields pass through one strict digit reader, so
 * signs, blanks and overlong values are refused before a cast can change them. Groups are built in
 * two steps: parse_groups splits and vets the lines, then locate fills in the directories of those
 * same records, so it has to run second. No state is kept between calls; results go into the
 * caller's objects, which may be partly filled when a reason comes back.
 */
#include "parse.hpp"
#include "parse_text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace hog_into {

namespace {

// The highest ID a user or group can have: (uid_t)-1 means "no change" to the kernel.
constexpr unsigned long long highest_id = 4294967294ULL;

// Up to ten decimal digits, read in 64 bits on every machine, so that no ID or PID wraps.
std::optional<unsigned long long> number(const std::string &text)
{
    // These tests also keep std::stoull from throwing: it is never given empty text, a non-digit
    // or a value too large, since ten digits reach at most 9999999999.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != text.npos)
        return std::nullopt;
    return std::stoull(text);
}

bool is_variable_name(const std::string &name)
{
    // The '=' is not in the set, so a name cut wrongly from its value fails here, as does the
    // empty name of "=x".
    return !name.empty() && name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstu"
                                                   "vwxyz0123456789_") == name.npos &&
           !(name[0] >= '0' && name[0] <= '9');
}

std::string name_of(const std::string &variable)
{
    // Without an '=', find gives npos and the whole text is the name: "PATH=/bin" and "PATH" both
    // give "PATH".
    return variable.substr(0, variable.find('='));
}

// Sets a variable in the load's environment, in place of one of the same name.
void set(std::vector<std::string> &environment, const std::string &variable)
{
    const auto same =
        std::find_if(environment.begin(), environment.end(),
                     [&](const auto &named) { return name_of(named) == name_of(variable); });
    if (same != environment.end())
        *same = variable;
    else
        environment.push_back(variable);
}

std::optional<Refusal> parse_user(const std::string &value, Identity &user)
{
    const auto colon = value.find(':');
    // With no colon, the user ID is the whole value and serves as the group ID too: "1000" means
    // 1000:1000. "1000:" leaves an empty group, which number refuses.
    const auto uid = number(value.substr(0, colon));
    const auto gid = colon == value.npos ? uid : number(value.substr(colon + 1));
    if (!uid || !gid)
        return Refusal{2, usage_line};
    // This has to come before the casts below: number lets 4294967296 through, and in 32 bits that
    // would wrap to 0, which is root.
    if (*uid > highest_id || *gid > highest_id)
        return Refusal{1, "user " + value + " is out of range: IDs run up to " +
                              std::to_string(highest_id)};
    if (*uid == 0 || *gid == 0)
        return Refusal{1, "user " + value + " is root's: the load runs without privilege"};
    user = {static_cast<uid_t>(*uid), static_cast<gid_t>(*gid)};
    return std::nullopt;
}

// A container's ID as the caller gives it: bare, or as Kubernetes prints it, behind the
// runtime's name ("containerd://", "cri-o://", "docker://"). At least 12 digits, as runtimes
// shorten IDs, so that it is unlikely to name two.
std::optional<Refusal> parse_container(const std::string &value, std::string &container)
{
    std::string id = value;
    // No value can start with two of these, so at most one prefix comes off; an unknown one stays
    // and fails the hexadecimal test on its ':'.
    for (const char *runtime : {"containerd://", "cri-o://", "docker://"})
        if (value.starts_with(runtime))
            id = value.substr(std::strlen(runtime));
    if (!is_hex(id) || id.size() < 12 || id.size() > whole_id)
        return Refusal{1, "container " + value + " is not a container's ID: 12 to 64 "
                          "lower-case hexadecimal digits, after containerd://, cri-o:// or "
                          "docker:// where Kubernetes gives one"};
    container = id;
    return std::nullopt;
}

}  // namespace

// Options come first, then the PID where one is expected, and the rest is the program and its
// arguments, kept as they are. Options are applied as they are read, so a repeated --user or
// --container takes the last value, and a refusal leaves the earlier ones set.
std::optional<Refusal> parse_options(const std::vector<std::string> &args,
                                     const std::vector<std::string> &caller_environment,
                                     Options &options)
{
    const auto caller = [&](const std::string &name) -> std::optional<std::string> {
        // An entry that is longer than its own name must have an '=' after it, so "NAME=" counts
        // as set, to nothing, while a bare "NAME" does not. The first match wins.
        for (const std::string &variable : caller_environment)
            if (name_of(variable) == name && variable.size() > name.size())
                return variable;
        return std::nullopt;
    };
    // PATH goes in first, so that the load has one even if the caller has none; a later --env
    // PATH=... replaces it through set rather than adding a second.
    options.environment = {caller("PATH").value_or("PATH=/usr/local/bin:/usr/bin:/bin")};
    std::size_t next = 0;
    for (; next < args.size() && args[next].starts_with("--"); ++next) {
        const std::string &option = args[next];
        if (option == "--") {
            // The break skips the loop's own increment, so the "--" is stepped over here.
            ++next;
            break;
        }
        if (option == "--host-process") {
            options.host_process = true;
            continue;
        }
        // From here on an option needs a value, so one that ends the line gets the usage line,
        // known or not.
        if (next + 1 >= args.size())
            return Refusal{2, usage_line};
        const std::string &value = args[++next];
        if (option == "--user") {
            if (auto refused = parse_user(value, options.user))
                return refused;
        } else if (option == "--container") {
            if (auto refused = parse_container(value, options.container))
                return refused;
        } else if (option == "--env") {
            const std::string name = name_of(value);
            if (!is_variable_name(name))
                return Refusal{1, "--env " + value + " names no variable"};
            // "A=1" is taken as given and "A=" sets it to nothing; "A" alone copies the caller's
            // whole "A=..." entry.
            const auto variable = value.find('=') != value.npos ? value : caller(name);
            if (!variable)
                return Refusal{1, "--env " + name + " names a variable that is not set here"};
            set(options.environment, *variable);
        } else {
            return Refusal{2, usage_line};
        }
    }
    // Given a container, the loader finds its process itself unless a PID, all digits, is given.
    const bool pid_given =
        options.container.empty() ||
        (args.size() - next >= 2 && !args[next].empty() &&
         args[next].find_first_not_of("0123456789") == std::string::npos);
    // With a container, "123 sh" is a PID and a program, while "sh -c" needs no PID. A lone "123"
    // is then the program's name, since a PID must have something after it.
    if (args.size() - next < (pid_given ? 2U : 1U))
        return Refusal{2, usage_line};
    if (pid_given) {
        const auto pid = number(args[next]);
        // Zero is refused because a target of 0 in Options means that the process is still to be
        // found. The upper bound is the largest value of a 32-bit signed pid_t, so the cast below
        // keeps the number.
        if (!pid || *pid == 0 || *pid > 0x7fffffffULL)
            return Refusal{2, usage_line};
        options.target = static_cast<pid_t>(*pid);
        ++next;
    }
    options.program.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
    return std::nullopt;
}

std::optional<Stat> parse_stat(const std::string &text)
{
    // Searching from both ends copes with a name that holds brackets: "42 (a) b) S 1 ..." gives
    // the command "a) b". Once close is past open it is at least open + 2, so the length taken for
    // the command below cannot wrap.
    const auto open = text.find(" (");
    const auto close = text.rfind(") ");
    if (open == text.npos || close == text.npos || close < open)
        return std::nullopt;
    const auto pid = number(text.substr(0, open));
    std::istringstream rest(text.substr(close + 2));
    std::string state, parent, process_group, session, terminal, ignored, flags, start;
    // A line that is too short fails the chain of reads. The field skipped before the flags is the
    // terminal's foreground process group, which is -1 where there is none and so would not pass
    // number.
    if (!pid || !(rest >> state >> parent >> process_group >> session >> terminal >> ignored >>
                  flags) ||
        state.size() != 1)
        return std::nullopt;
    // Twelve fields on, the start: after the faults, the times and the scheduling fields.
    for (int field = 0; field < 12 && rest >> ignored; ++field) {
    }
    // Up to 19 digits, which no count of ticks since boot outgrows, and which cannot overflow.
    if (!(rest >> start) || start.empty() || start.size() > 19 ||
        start.find_first_not_of("0123456789") != start.npos)
        return std::nullopt;
    const auto parent_pid = number(parent);
    const auto group_pid = number(process_group);
    const auto session_pid = number(session);
    // The terminal's device number is printed signed: a large minor number makes it negative.
    const bool negative = terminal.starts_with('-');
    const auto terminal_number = number(negative ? terminal.substr(1) : terminal);
    const auto flag_bits = number(flags);
    if (!parent_pid || !group_pid || !session_pid || !terminal_number || !flag_bits)
        return std::nullopt;
    Stat stat;
    stat.pid = static_cast<pid_t>(*pid);
    stat.command = text.substr(open + 2, close - open - 2);
    stat.state = state[0];
    stat.parent = static_cast<pid_t>(*parent_pid);
    stat.process_group = static_cast<pid_t>(*group_pid);
    stat.session = static_cast<pid_t>(*session_pid);
    // The sign is applied in a signed 64-bit type, as negating the unsigned number would wrap it
    // instead.
    stat.terminal = static_cast<int>(negative ? -static_cast<long long>(*terminal_number)
                                              : static_cast<long long>(*terminal_number));
    stat.flags = static_cast<unsigned long>(*flag_bits);
    stat.start_ticks = std::stoull(start);
    return stat;
}

std::string hierarchy(const Group &group)
{
    return group.id == "0" ? "0 (cgroup v2)" : group.id + " (" + group.controllers + ")";
}

// Only the first two colons separate, so a path may hold more: "4:cpu,cpuacct:/a:b" gives "4",
// "cpu,cpuacct" and "/a:b". The directory and mount root stay empty until locate sets them.
Reason parse_group_lines(const std::string &text, pid_t pid, std::vector<Group> &groups)
{
    const std::string process = "process " + std::to_string(pid);
    groups.clear();
    // The newline that ends the text makes no empty last part, as getline stops there; an empty
    // line further up has no colons and is refused.
    for (const std::string &line : split(text, '\n')) {
        const auto first = line.find(':');
        const auto second = first == line.npos ? line.npos : line.find(':', first + 1);
        if (second == line.npos)
            return "cannot read the groups of " + process + ": \"" + line + "\"";
        Group group{line, line.substr(0, first), line.substr(first + 1, second - first - 1),
                    line.substr(second + 1), "", ""};
        if (!number(group.id) || !group.path.starts_with('/'))
            return "cannot read the groups of " + process + ": \"" + line + "\"";
        // locate appends this path to a mount point, where ".." would climb out of it. Whole
        // components are compared, so a group called "a..b" is accepted.
        for (const std::string &name : split(group.path.substr(1), '/'))
            if (name == "." || name == "..")
                return "group path " + group.path + " of " + process + " leaves its hierarchy";
        groups.push_back(group);
    }
    return std::nullopt;
}

Reason parse_groups(const std::string &text, pid_t target, std::vector<Group> &groups)
{
    const std::string process = "process " + std::to_string(target);
    if (auto why = parse_group_lines(text, target, groups))
        return why;
    for (const Group &group : groups)
        if (group.path == "/")
            return process + " is in the root group of hierarchy " + hierarchy(group) +
                   ", which is the node's, not a container's";
    // Empty text passes the line parser and the loop above without complaint, so it needs a
    // refusal of its own.
    if (groups.empty())
        return process + " is in no group";
    return std::nullopt;
}

namespace {

// A field of /proc/self/mountinfo with its octal escapes (\040 for a space) undone.
std::string unescape(const std::string &field)
{
    std::string plain;
    const auto octal = [&](std::size_t at) { return field[at] >= '0' && field[at] <= '7'; };
    for (std::size_t i = 0; i < field.size(); ++i) {
        // The bound keeps all three digits inside the field, and a backslash without them is
        // copied as it is.
        if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) &&
            octal(i + 3)) {
            // For \040 this is 0 * 64 + 4 * 8 + 0 = 32, a space. The result is not scanned again,
            // so \134040 becomes a backslash followed by "040", not a space.
            plain += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                       (field[i + 3] - '0'));
            i += 3;
        } else {
            plain += field[i];
        }
    }
    return plain;
}

}  // namespace

// Tries the mounts in order for each group: the first writable one that holds it ends the search,
// and the first read-only one is kept in case none is writable. One group without a mount refuses
// them all.
Reason locate(const std::string &mountinfo, std::vector<Group> &groups)
{
    for (Group &group : groups) {
        // An empty directory means "not found" below, so one left from an earlier call must go.
        group.dir.clear();
        std::string read_only;  // the first that holds it but is mounted read-only
        std::string read_only_root;
        for (const std::string &line : split(mountinfo, '\n')) {
            const auto fields = split(line, ' ');
            // Six fixed fields come first (3 is the root, 4 the mount point, 5 the mount's
            // options), then any number of optional ones up to a lone "-". The type, the source
            // and the filesystem's options follow it.
            std::size_t dash = 6;
            while (dash < fields.size() && fields[dash] != "-")
                ++dash;
            // This also catches a line with no "-", where dash has run to the end, and it
            // guarantees that the fields read below exist.
            if (dash + 3 >= fields.size())
                continue;
            const std::string root = unescape(fields[3]);
            const std::string &type = fields[dash + 1];
            const std::string options = "," + fields[dash + 3] + ",";
            bool same_hierarchy = group.id == "0" ? type == "cgroup2" : type == "cgroup";
            // The commas put round both sides make whole names match, so "cpu" is not found in
            // "cpuacct". A mount that lacks even one of the group's controllers belongs to another
            // hierarchy.
            if (group.id != "0")
                for (const std::string &controller : split(group.controllers, ','))
                    same_hierarchy = same_hierarchy &&
                                     options.find("," + controller + ",") != options.npos;
            if (!same_hierarchy)
                continue;
            std::string dir;
            // With root "/kubepods" mounted at "/sys/fs/cgroup", the path "/kubepods/pod1" becomes
            // "/sys/fs/cgroup/pod1". The "/" added to the root keeps "/kubepods2" from matching; a
            // mount that does not hold the group leaves dir empty.
            if (root == "/")
                dir = unescape(fields[4]) + group.path;
            else if (group.path == root || group.path.starts_with(root + "/"))
                dir = unescape(fields[4]) + group.path.substr(root.size());
            if (!dir.empty() && ("," + fields[5] + ",").find(",ro,") != std::string::npos) {
                if (read_only.empty())
                    read_only = dir, read_only_root = root;
            } else if (!dir.empty()) {
                group.dir = dir;
                group.mount_root = root;
                break;
            }
        }
        if (group.dir.empty())
            group.dir = read_only, group.mount_root = read_only_root;
        if (group.dir.empty())
            return "no mount here holds group " + group.path + " of hierarchy " +
                   hierarchy(group);
    }
    return std::nullopt;
}

Reason check_joined(const std::string &wanted, const std::string &own,
                    const std::string &target_now)
{
    // This process is compared first, so if both differ, the reason is about the move rather than
    // the target.
    for (const auto &[got, whose] : {std::pair{own, "this process joined"},
                                     std::pair{target_now, "the target moved to"}}) {
        if (got == wanted)
            continue;
        const auto wanted_lines = split(wanted, '\n');
        const auto got_lines = split(got, '\n');
        // Finds the first line that differs, for the message; where the other text has run out, it
        // is quoted as empty.
        for (std::size_t i = 0; i < wanted_lines.size(); ++i)
            if (i >= got_lines.size() || got_lines[i] != wanted_lines[i])
                return std::string(whose) + " \"" + (i < got_lines.size() ? got_lines[i] : "") +
                       "\", not \"" + wanted_lines[i] + "\"";
        // Every wanted line matched, so what differs comes after them.
        return std::string(whose) + " more groups than the target was in";
    }
    return std::nullopt;
}

// "-1000" gives -999, "-998" stays as it is, and "1001", "-" or empty text gives nothing.
std::optional<int> load_oom_score_adj(const std::string &target_text)
{
    std::string text = target_text;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    const bool negative = text.starts_with('-');
    const auto magnitude = number(negative ? text.substr(1) : text);
    if (!magnitude || *magnitude > 1000)
        return std::nullopt;
    const int adj = negative ? -static_cast<int>(*magnitude) : static_cast<int>(*magnitude);
    return std::max(adj, -999);
}

Reason check_program_start(std::string_view start)
{
    const auto interpreted = [] {
        return Reason("needs an interpreter, which would be the container's: give a static "
                      "executable as PROGRAM");
    };
    if (start.starts_with("#!"))
        return interpreted();
    // 52 bytes is the size of the 32-bit ELF header, the shorter of the two, so the fields read
    // below for that class are within the text.
    if (!start.starts_with("\x7f" "ELF") || start.size() < 52)
        return std::nullopt;
    const bool wide = start[4] == 2, big_endian = start[5] == 2;
    // An unsigned field of the header, in the file's own byte order.
    const auto field = [&](std::size_t at, std::size_t bytes) {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < bytes; ++i) {
            // Takes the most significant byte first in either order: the little-endian bytes 03 00
            // 00 00 are read from the last to the first and give 3.
            const auto byte = static_cast<unsigned char>(start[at + (big_endian ? i : bytes - 1 - i)]);
            value = value << 8 | byte;
        }
        return value;
    };
    // The 64-bit header is 64 bytes long, and its fields lie past the 52 already checked.
    if (wide && start.size() < 64)
        return std::nullopt;
    const std::uint64_t table = wide ? field(0x20, 8) : field(0x1c, 4);
    const std::uint64_t entry = wide ? field(0x36, 2) : field(0x2a, 2);
    const std::uint64_t count = wide ? field(0x38, 2) : field(0x2c, 2);
    // 0xffff marks a count that is kept elsewhere in the file. An entry of at least 4 bytes holds
    // the type read below and rules out dividing by zero; testing table first keeps the
    // subtraction from wrapping, and dividing avoids a product that could overflow. With 4096
    // bytes read, a table at 64 and entries of 56, up to 72 fit.
    if (count == 0xffff || entry < 4 || table > start.size() ||
        count > (start.size() - table) / entry)
        return Reason("has program headers beyond what the loader reads of it");
    // Each within what was read, so each fits a size_t.
    constexpr std::uint64_t pt_interp = 3;
    // The type is the first four bytes of an entry in both classes, so one read serves for either.
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i)
        if (field(static_cast<std::size_t>(table) + i * static_cast<std::size_t>(entry), 4) ==
            pt_interp)
            return interpreted();
    return std::nullopt;
}

std::string escaped(std::string_view text, bool keep_lines)
{
    std::string plain;
    for (const char c : text) {
        // A plain char may be signed, and then a byte such as 0x80 would be negative and print as
        // more than two digits.
        const auto byte = static_cast<unsigned char>(c);
        // Doubling the backslash keeps the output unambiguous: the four characters \x1b in the
        // text come out as \\x1b, while a real escape byte comes out as \x1b.
        if (c == '\\') {
            plain += "\\\\";
        } else if ((byte >= 0x20 && byte < 0x7f) || (keep_lines && (c == '\n' || c == '\t'))) {
            plain += c;
        } else {
            // Room for the backslash, the x, two digits and the terminating null.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            plain += hex;
        }
    }
    return plain;
}

}  // namespace hog_into
