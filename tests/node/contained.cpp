// Runs a program as a runtime starts a container's process: in a mount namespace of its own,
// with a folder for its root, in which nothing of this machine's other files is left.
//   contained ROOT PROGRAM [ARG...]
#include <sys/mount.h>
#include <sys/syscall.h>

#include <sched.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: contained ROOT PROGRAM [ARG...]\n");
        return 2;
    }
    // pivot_root(".", ".") puts the old root under the new one, where unmounting it leaves
    // only the new one.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount(argv[1], argv[1], nullptr, MS_BIND, nullptr) != 0 || chdir(argv[1]) != 0 ||
        syscall(SYS_pivot_root, ".", ".") != 0 || umount2(".", MNT_DETACH) != 0 ||
        chdir("/") != 0) {
        std::perror("contained");
        return 1;
    }
    execv(argv[2], argv + 2);
    std::perror(argv[2]);
    return 127;
}
