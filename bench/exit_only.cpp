// exit_only: the least a static executable can do: start, and exit through the system call,
// with no C library at all. Its start-up time is the floor for any program on this machine.
extern "C" [[noreturn]] void _start()
{
#if defined(__x86_64__)
    asm volatile("mov $60, %eax\n\txor %edi, %edi\n\tsyscall");
#elif defined(__aarch64__)
    asm volatile("mov x8, #93\n\tmov x0, #0\n\tsvc #0");
#else
#error "exit_only knows no exit system call for this machine"
#endif
    __builtin_unreachable();
}
