#include "switch_records.hpp"

#include <linux/perf_event.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "failure.hpp"

namespace bench {

namespace {

constexpr std::size_t ring_pages = 64;  // a power of two, for the records, after a header page

// A record of every switch of the process and each one it starts, from its exec, with its
// moment on the monotonic clock.
perf_event_attr switch_attributes()
{
    perf_event_attr attr{};
    attr.size = sizeof attr;
    attr.type = PERF_TYPE_SOFTWARE;
    attr.config = PERF_COUNT_SW_DUMMY;
    attr.disabled = 1;
    attr.enable_on_exec = 1;
    attr.inherit = 1;
    attr.context_switch = 1;
    attr.sample_id_all = 1;
    attr.sample_type = PERF_SAMPLE_TID | PERF_SAMPLE_TIME;
    attr.use_clockid = 1;
    attr.clockid = CLOCK_MONOTONIC;
    return attr;
}

int open_event(perf_event_attr attr, pid_t pid, int cpu)
{
    return static_cast<int>(
        syscall(SYS_perf_event_open, &attr, pid, cpu, -1, PERF_FLAG_FD_CLOEXEC));
}

[[noreturn]] void fail(const std::string &what)
{
    throw Failure(what + ": " + std::strerror(errno));
}

}  // namespace

std::string SwitchRecords::unavailable()
{
    // Opened on this process, as they would be on a child of it.
    perf_event_attr attr = switch_attributes();
    attr.enable_on_exec = 0;
    const int fd = open_event(attr, 0, 0);
    if (fd < 0) {
        std::ifstream paranoid("/proc/sys/kernel/perf_event_paranoid");
        std::string level;
        paranoid >> level;
        return std::string("perf events cannot be opened: ") + std::strerror(errno) +
               " (kernel.perf_event_paranoid is " + (level.empty() ? "unknown" : level) +
               "; root, CAP_PERFMON or a lower setting allows them)";
    }
    close(fd);
    return "";
}

SwitchRecords::SwitchRecords(pid_t pid, int cpu, std::chrono::steady_clock::time_point start)
    : start_ns_(std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch())
                    .count())
{
    // The kernel maps no buffer for an inherited event that follows a process across
    // processors, so the records are taken on the one processor the process runs on.
    fd_ = open_event(switch_attributes(), pid, cpu);
    if (fd_ < 0)
        fail("perf_event_open context switches");
    ring_bytes_ = (1 + ring_pages) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    ring_ = mmap(nullptr, ring_bytes_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (ring_ == MAP_FAILED) {
        ring_ = nullptr;
        const int error = errno;
        close(fd_);
        errno = error;
        fail("mmap of the context switch records");
    }
}

SwitchRecords::~SwitchRecords()
{
    if (ring_)
        munmap(ring_, ring_bytes_);
    if (fd_ >= 0)
        close(fd_);
}

std::vector<Switch> SwitchRecords::switches()
{
    auto *page = static_cast<perf_event_mmap_page *>(ring_);
    const auto *data = static_cast<const unsigned char *>(ring_) + page->data_offset;
    const std::uint64_t size = page->data_size;
    const std::uint64_t head = __atomic_load_n(&page->data_head, __ATOMIC_ACQUIRE);
    std::uint64_t tail = page->data_tail;
    // A record may wrap around the end of the ring.
    const auto copy = [&](std::uint64_t at, void *to, std::size_t bytes) {
        for (std::size_t i = 0; i < bytes; ++i)
            static_cast<unsigned char *>(to)[i] = data[(at + i) % size];
    };
    std::vector<Switch> found;
    bool lost = false;
    while (tail < head) {
        perf_event_header header{};
        copy(tail, &header, sizeof header);
        if (header.type == PERF_RECORD_SWITCH) {
            struct {
                std::uint32_t pid, tid;
                std::uint64_t time;
            } id{};
            copy(tail + sizeof header, &id, sizeof id);
            found.push_back({static_cast<double>(static_cast<std::int64_t>(id.time) - start_ns_) /
                                 1e9,
                             static_cast<pid_t>(id.tid),
                             (header.misc & PERF_RECORD_MISC_SWITCH_OUT) != 0,
                             (header.misc & PERF_RECORD_MISC_SWITCH_OUT_PREEMPT) != 0});
        } else if (header.type == PERF_RECORD_LOST) {
            lost = true;
        }
        if (header.size == 0)
            break;
        tail += header.size;
    }
    __atomic_store_n(&page->data_tail, tail, __ATOMIC_RELEASE);
    if (lost)
        throw Failure("the kernel lost context switch records: read them more often");
    return found;
}

}  // namespace bench
