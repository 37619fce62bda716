// The readers of a container's groups: which containers a process's groups name, whether a
// group is one a container's runtime made, and which process is a container's first.
#include <algorithm>
#include <cstring>

#include "parse.hpp"
#include "parse_text.hpp"

namespace hog_into {

namespace {

// How a runtime names a container's group, and under which parent it makes it.
enum class Parent { docker, system_slice, kubernetes_pod, kubernetes_pod_slice, machine_slice,
                    libpod_parent };

struct Form {
    const char *prefix;
    const char *suffix;
    std::vector<Parent> parents;
};

// Docker's (cgroupfs and systemd drivers, on its own or under the kubelet), containerd's under
// the kubelet, CRI-O's and Podman's. Conmon's own groups, "crio-conmon-ID.scope" and
// "libpod-conmon-ID.scope", are none of these: their IDs are not 64 digits.
const std::vector<Form> &forms()
{
    static const std::vector<Form> all{
        {"", "", {Parent::docker, Parent::kubernetes_pod}},
        {"docker-", ".scope", {Parent::system_slice, Parent::kubernetes_pod_slice}},
        {"cri-containerd-", ".scope", {Parent::kubernetes_pod_slice}},
        {"crio-", ".scope", {Parent::kubernetes_pod_slice}},
        {"crio-", "", {Parent::kubernetes_pod}},
        {"libpod-", ".scope", {Parent::machine_slice}},
        {"libpod-", "", {Parent::libpod_parent}},
    };
    return all;
}

// A Pod's UID as the kubelet names its group: a UUID, or a static Pod's hash; the systemd
// driver writes its dashes as underscores.
bool is_pod_uid(const std::string &text)
{
    return !text.empty() && text.size() <= 64 &&
           text.find_first_not_of("0123456789abcdef-_") == text.npos;
}

// The kubelet's group of a Pod: "/kubepods[/burstable|/besteffort]/pod<UID>" with the cgroupfs
// driver, "/kubepods.slice[/kubepods-QOS.slice]/kubepods[-QOS]-pod<UID>.slice" with systemd's.
bool is_pod_group(const std::vector<std::string> &path, bool slice)
{
    if (path.size() < 2 || path.size() > 3 || path[0] != (slice ? "kubepods.slice" : "kubepods"))
        return false;
    std::string qos;
    if (path.size() == 3) {
        const std::string &middle = path[1];
        for (const char *class_name : {"burstable", "besteffort"})
            if (middle == (slice ? "kubepods-" + std::string(class_name) + ".slice"
                                 : std::string(class_name)))
                qos = class_name;
        if (qos.empty())
            return false;
    }
    const std::string &pod = path.back();
    const std::string prefix = slice ? "kubepods-" + (qos.empty() ? "" : qos + "-") + "pod" : "pod";
    const std::string suffix = slice ? ".slice" : "";
    return pod.size() > prefix.size() + suffix.size() && pod.starts_with(prefix) &&
           pod.ends_with(suffix) &&
           is_pod_uid(pod.substr(prefix.size(), pod.size() - prefix.size() - suffix.size()));
}

bool is_parent(const std::vector<std::string> &path, Parent parent)
{
    using Path = std::vector<std::string>;
    switch (parent) {
    case Parent::docker:
        return path == Path{"docker"};
    case Parent::system_slice:
        return path == Path{"system.slice"};
    case Parent::machine_slice:
        return path == Path{"machine.slice"};
    case Parent::libpod_parent:
        return path == Path{"libpod_parent"};
    case Parent::kubernetes_pod:
        return is_pod_group(path, false);
    case Parent::kubernetes_pod_slice:
        return is_pod_group(path, true);
    }
    return false;
}

// The group's path in components, with the group that names a container last: Podman's
// systemd driver may put the container's processes in "container" below its scope.
std::vector<std::string> components(const std::string &path)
{
    auto names = split(path.substr(path.starts_with('/') ? 1 : 0), '/');
    if (names.size() >= 2 && names.back() == "container" &&
        names[names.size() - 2].starts_with("libpod-") &&
        names[names.size() - 2].ends_with(".scope"))
        names.pop_back();
    return names;
}

// The container's ID that a group's own name gives, in one of the runtimes' forms, with that
// form; nothing if the name is not a container's.
std::optional<std::pair<std::string, const Form *>> named_id(const std::string &name)
{
    for (const Form &form : forms()) {
        const std::string prefix = form.prefix, suffix = form.suffix;
        if (name.size() != prefix.size() + whole_id + suffix.size() ||
            !name.starts_with(prefix) || !name.ends_with(suffix))
            continue;
        const std::string id = name.substr(prefix.size(), whole_id);
        if (is_hex(id))
            return std::pair{id, &form};
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string> container_ids(const std::string &cgroup_text)
{
    std::vector<std::string> ids;
    for (const std::string &line : split(cgroup_text, '\n')) {
        const auto path = line.find(":/", line.find(':') + 1);
        if (path == line.npos)
            continue;
        const auto names = components(line.substr(path + 1));
        if (names.empty())
            continue;
        if (const auto named = named_id(names.back()))
            if (std::find(ids.begin(), ids.end(), named->first) == ids.end())
                ids.push_back(named->first);
    }
    return ids;
}

Reason container_of_group(const std::string &path, std::string &id)
{
    auto names = components(path);
    const auto named = names.empty() ? std::nullopt : named_id(names.back());
    if (!named)
        return "its name is no runtime's name for a container's group";
    names.pop_back();
    const auto &parents = named->second->parents;
    if (std::none_of(parents.begin(), parents.end(),
                     [&](Parent parent) { return is_parent(names, parent); }))
        return "its runtime does not make it there: the group above it is no runtime's own";
    id = named->first;
    return std::nullopt;
}

Reason choose_container(const std::vector<std::string> &found, const std::string &given,
                        std::string &chosen)
{
    std::vector<std::string> named;
    for (const std::string &id : found)
        if (id.starts_with(given) && std::find(named.begin(), named.end(), id) == named.end())
            named.push_back(id);
    if (named.empty())
        return "no process here is in container " + given;
    if (named.size() > 1) {
        std::sort(named.begin(), named.end());
        std::string all;
        for (const std::string &id : named)
            all += (all.empty() ? "" : ", ") + id;
        return "container " + given + " is the start of " + std::to_string(named.size()) +
               " containers' IDs: " + all + "; give more of it";
    }
    chosen = named.front();
    return std::nullopt;
}

std::optional<pid_t> first_process(const std::vector<Stat> &members)
{
    const Stat *first = nullptr;
    for (const Stat &member : members) {
        const bool parent_inside =
            std::any_of(members.begin(), members.end(),
                        [&](const Stat &other) { return other.pid == member.parent; });
        if (!parent_inside &&
            (first == nullptr || member.start_ticks < first->start_ticks ||
             (member.start_ticks == first->start_ticks && member.pid < first->pid)))
            first = &member;
    }
    if (first == nullptr)
        return std::nullopt;
    return first->pid;
}

Reason check_container(const std::vector<Group> &groups, const std::string &container)
{
    for (const Group &group : groups) {
        std::string id;
        const auto why = container_of_group(group.path, id);
        if (why || !id.starts_with(container))
            return "group " + group.path + " of hierarchy " + hierarchy(group) +
                   " is not container " + container + "'s" + (why ? ": " + *why : "");
    }
    return std::nullopt;
}

Reason check_one_set(const std::vector<std::pair<pid_t, std::string>> &members,
                     const std::string &container)
{
    for (const auto &[pid, text] : members)
        if (text != members.front().second) {
            const auto first = split(members.front().second, '\n'), other = split(text, '\n');
            std::size_t line = 0;
            while (line < first.size() && line < other.size() && first[line] == other[line])
                ++line;
            return "two sets of groups name container " + container + ": process " +
                   std::to_string(pid) + " is in \"" +
                   (line < other.size() ? other[line] : "") + "\" where process " +
                   std::to_string(members.front().first) + " is in \"" +
                   (line < first.size() ? first[line] : "") + "\"";
        }
    return std::nullopt;
}

}  // namespace hog_into
