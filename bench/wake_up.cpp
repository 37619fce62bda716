// wake_up CPU_PERCENT CYCLES: how late this machine wakes a process that sleeps in spinhog's
// own pattern, the floor under spinhog's error, and the reference that proves the instrument
// that measures spinhog from outside. Each 100 ms cycle spins until a one-shot SIGALRM ends the
// busy share, then sleeps the idle share with nanosleep, with a timer slack of 1 ns, as spinhog
// does. Prints, one per line, in nanoseconds: "timer NS" and "sleep NS", how late the signal
// that ends the spin and the end of the sleep came; and "mark MONOTONIC_NS CPU_NS" at the end
// of each busy share, its own processor time then, from inside, which the instrument's
// reading from outside must match.
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

static volatile sig_atomic_t alarm_came;
static timespec alarm_ts;

static void on_alarm(int)
{
    clock_gettime(CLOCK_MONOTONIC, &alarm_ts);
    alarm_came = 1;
}

static long long ns(const timespec &ts)
{
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

int main(int argc, char *argv[])
{
    const long percent = argc == 3 ? atol(argv[1]) : 0;
    const long cycles = argc == 3 ? atol(argv[2]) : 0;
    if (percent < 1 || percent > 100 || cycles < 1) {
        fprintf(stderr, "usage: wake_up CPU_PERCENT CYCLES\n");
        return 2;
    }
    const long long busy_ns = percent * 1'000'000LL;
    const timespec idle_ts{0, (100 - percent) * 1'000'000L};
    prctl(PR_SET_TIMERSLACK, 1UL);
    signal(SIGALRM, on_alarm);

    for (long cycle = 0; cycle < cycles; ++cycle) {
        timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        alarm_came = 0;
        ualarm(static_cast<useconds_t>(busy_ns / 1000), 0);
        while (!alarm_came)
            asm volatile("");
        timespec mark, cpu;
        clock_gettime(CLOCK_MONOTONIC, &mark);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        printf("timer %lld\nmark %lld %lld\n", ns(alarm_ts) - ns(start) - busy_ns, ns(mark),
               ns(cpu));
        if (idle_ts.tv_nsec == 0)
            continue;
        timespec before, after;
        clock_gettime(CLOCK_MONOTONIC, &before);
        nanosleep(&idle_ts, nullptr);
        clock_gettime(CLOCK_MONOTONIC, &after);
        printf("sleep %lld\n", ns(after) - ns(before) - idle_ts.tv_nsec);
    }
    return 0;
}
