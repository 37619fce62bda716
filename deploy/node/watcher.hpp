// The watcher: hog-into itself once the load has started apart from it. It stays outside the
// container, in the caller's groups, session and PID, as root with no capability but to signal,
// so that the load's user can neither signal nor trace it; its own life bounds the load's.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <functional>
#include <string_view>

#include "parse.hpp"

namespace hog_into {

// The signals a terminal or a caller ends a command with, which the watcher passes on.
inline constexpr int passed_on[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

// One of the caller's outputs as the watcher writes it: never blocking, and never changing the
// mode of the caller's own descriptor, which other processes may share.
struct Output {
    int fd = -1;  // -1: the output is closed, and what is said to it is lost
    bool socket = false;
    bool terminal = false;
};

// The caller's descriptor fd as an Output: a file as it is, a socket written with
// MSG_DONTWAIT, and anything else (a pipe, a terminal) opened afresh without blocking.
Output open_output(int fd);

// Writes text only as far as the output takes it at once; the rest is lost.
void say(const Output &to, std::string_view text);

// What the watcher holds, all of it closed on exec.
struct Watched {
    int target_fd = -1;  // a pidfd of the target
    pid_t target = 0;
    int load_fd = -1;  // a pidfd of the load, this process's child
    pid_t load = 0;
    int started = -1;  // closed by the load's exec; until then, where it says why it cannot run
    int load_out = -1;  // the load's standard output and error
    int load_err = -1;
    int signals = -1;  // a signalfd of the signals passed on, which are blocked here
    // Why the target's groups are frozen, or nothing: a load that joined them as they froze
    // stops there, root still, and can neither run nor refuse.
    std::function<Reason()> frozen;
    Output out;
    Output err;
};

// Watches the load until it has ended and its output is passed on, for a second at most or
// until a signal comes, then ends as the load did: with its status, or by the signal that ended
// it. A load that never runs ends it with status 1 and the reason. The load is the first process
// of a PID namespace of its own, so whatever it started ends with it; a copy of its output that
// another process of its user took cannot hold the watcher.
[[noreturn]] void watch(const Watched &watched);

}  // namespace hog_into
