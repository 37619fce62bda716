// spinhog: keep one processor busy for CPU_PERCENT of every 100 ms cycle until a signal ends it.
//
// Each cycle spins in main until a one-shot timer raises SIGALRM; the handler sleeps the idle
// share and only then re-arms the timer, so the timer never runs during the sleep and the busy
// and idle shares follow each other exactly. The spin must really run: a C++ loop without side
// effects may be assumed to end and be deleted, so its body is an asm statement the compiler
// has to keep.
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

static constexpr uint64_t cycles_per_sec = 10;

// Set before the handler is installed and only read after, so the handler needs no lock.
static uint64_t work_us;
static timespec sleep_ts;

static void snooze(int)
{
    nanosleep(&sleep_ts, nullptr);
    ualarm(static_cast<useconds_t>(work_us), 0);
}

// Ends the process as the signal itself would have, in the status a shell reports for it.
static void end(int sig)
{
    _exit(128 + sig);
}

int main(int argc, char *argv[])
{
    // Read in full, in 64 bits on every machine, so that no larger value can wrap into the
    // accepted range.
    long long percent = argc == 2 ? strtoll(argv[1], nullptr, 10) : 0;
    if (percent < 1 || percent > 100) {
        printf("usage: %s CPU_PERCENT\n", argc > 0 && *argv[0] ? argv[0] : "spinhog");
        return 0;
    }
    const auto busy_percent = static_cast<uint64_t>(percent);
    const uint64_t idle_percent = 100 - busy_percent;
    work_us = (10'000 / cycles_per_sec) * busy_percent;
    sleep_ts.tv_nsec = static_cast<long>((10'000'000 / cycles_per_sec) * idle_percent);

    // As the first process of a PID namespace, which is what a container starts, the kernel
    // drops every signal that has no handler: without these, SIGTERM would not end it. They
    // also run inside snooze, which blocks only SIGALRM.
    if (getpid() == 1) {
        signal(SIGTERM, end);
        signal(SIGINT, end);
        signal(SIGHUP, end);
    }

    // Linux lets an ordinary process's sleeps run up to 50 us late so that wake-ups can be
    // batched; the idle share is given to the nanosecond, so it asks for no slack at all.
    prctl(PR_SET_TIMERSLACK, 1UL);

    // The handler goes in before the timer is armed: SIGALRM's default action ends the process.
    // A blocked SIGALRM, inherited through exec, would leave the timer's signal pending and the
    // process spinning for good, so it is unblocked here.
    signal(SIGALRM, snooze);
    sigset_t alarm_set;
    sigemptyset(&alarm_set);
    sigaddset(&alarm_set, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &alarm_set, nullptr);
    ualarm(static_cast<useconds_t>(work_us), 0);
    for (;;)
        asm volatile("");
}
