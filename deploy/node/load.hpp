// The load: the child that hog-into forks, as the first process of a PID namespace of its own.
// It is root until it has moved itself into the target's groups and checked them, then becomes
// the program as the load's user with nothing of its caller's but what is named here.
#pragma once

#include "parse.hpp"
#include "target.hpp"

namespace hog_into {

// What the root parent hands the load at the fork, all of it closed on exec.
struct Handed {
    int program = -1;  // the program, opened by the parent
    int out = -1;      // the write ends of the pipes to the watcher: standard output, error,
    int err = -1;
    int started = -1;  // and the one the exec closes, which until then carries a refusal
    int watcher = -1;  // a pidfd of the watcher, the parent
};

// Joins the target's groups, checks them, and becomes the program; or says why it cannot, on
// `started`, and exits 1.
[[noreturn]] void run_load(const Target &target, const Options &options, const Handed &handed);

}  // namespace hog_into
