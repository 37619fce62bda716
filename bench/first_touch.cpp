// first_touch MEM_IN_MB: making memory resident by the page fault of a first write. Allocates like
// ramhog, writes one byte per 4 KiB page (the least that makes a page resident), then waits.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    const long mib = argc == 2 ? atol(argv[1]) : 0;
    if (mib <= 0) {
        fprintf(stderr, "usage: first_touch MEM_IN_MB\n");
        return 2;
    }
    const auto bytes = static_cast<size_t>(mib) << 20;
    auto *block = static_cast<volatile char *>(malloc(bytes));
    if (block == nullptr) {
        perror("malloc");
        return 1;
    }
    for (size_t offset = 0; offset < bytes; offset += 4096)
        block[offset] = 1;
    pause();
}
