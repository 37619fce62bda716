// exit_only: the least a static executable can do: start, and exit through the system call,
// with no C library at all. Its start-up time is the floor for any program on this machine.
extern "C" [[noreturn]] void _start()
{
#if defined(__x86_64__)
    asm volatile("mov $60, %eax\n\txor %edi, %edi\n\tsyscall");
#elif defined(__aarch64__)
    asm volatile("mov x8, #93\n\tmov x0, #0\n\tsvc #0");
#elif defined(__arm__)
    asm volatile("mov r7, #1\n\tmov r0, #0\n\tsvc #0");
#elif defined(__powerpc64__)
    asm volatile("li 0, 1\n\tli 3, 0\n\tsc");
#elif defined(__s390x__)
    asm volatile("lghi %r2, 0\n\tsvc 1");
#elif defined(__riscv)
    asm volatile("li a7, 93\n\tli a0, 0\n\tecall");
#else
#error "exit_only knows no exit system call for this machine"
#endif
    __builtin_unreachable();
}
