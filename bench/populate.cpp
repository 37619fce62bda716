// populate MEM_IN_MB: the machine's own limit for making memory resident. Maps the block and
// has the kernel fill in every page in one go (MAP_POPULATE), with no page fault per page, then
// waits.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    const long mib = argc == 2 ? atol(argv[1]) : 0;
    if (mib <= 0) {
        fprintf(stderr, "usage: populate MEM_IN_MB\n");
        return 2;
    }
    const auto bytes = static_cast<size_t>(mib) << 20;
    if (mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE,
             -1, 0) == MAP_FAILED) {
        perror("mmap");
        return 1;
    }
    pause();
}
