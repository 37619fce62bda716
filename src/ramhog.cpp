// ramhog: hold MEM_IN_MB mebibytes of resident memory, idle, until a signal ends the process.
//
// Memory is resident only once each page has been written. Fresh pages already read as zero,
// so compilers turn malloc followed by memset(0) into calloc, and calloc skips writing pages
// it knows are fresh: the block would stay unbacked. The fill therefore goes through a pointer
// the compiler cannot trace back to malloc, and every byte is really written.
#include <signal.h>
#include <sys/select.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Ends the process as the signal itself would have, in the status a shell reports for it.
static void end(int sig)
{
    _exit(128 + sig);
}

int main(int argc, char *argv[])
{
    long long mib = argc == 2 ? strtoll(argv[1], nullptr, 10) : 0;
    if (mib == 0) {
        printf("usage: %s MEM_IN_MB\n", argc > 0 && *argv[0] ? argv[0] : "ramhog");
        return 0;
    }

    // As the first process of a PID namespace, which is what a container starts, the kernel
    // drops every signal that has no handler: without these, SIGTERM would not end it.
    if (getpid() == 1) {
        signal(SIGTERM, end);
        signal(SIGINT, end);
        signal(SIGHUP, end);
    }

    // A size that is negative or beyond this machine's address space asks for more than any
    // allocator has, and is refused by it like every other request too large to satisfy.
    size_t bytes = 0;
    if (__builtin_mul_overflow(mib, 1LL << 20, &bytes))
        bytes = SIZE_MAX;

    void *block = malloc(bytes);
    if (block == nullptr) {
        perror("malloc");
        return 1;
    }
    asm volatile("" : "+r"(block) : : "memory");
    memset(block, 0, bytes);

    select(0, nullptr, nullptr, nullptr, nullptr);
    return 0;
}
