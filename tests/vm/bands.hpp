// How far a fill throttled by memory.high gets in the guests, which docs/cgroup-v2.md and
// ramhog(1) give and docs_test holds them to: with memory.high at high_mib, ramhog asked_mib
// holds, after after_s, more than high_mib and less than the bound for its page size.
#pragma once

namespace bands {

constexpr long high_mib = 64;
constexpr long asked_mib = 128;
constexpr long after_s = 20;

// With 4 KiB pages, the penalty per fault keeps it below three quarters of the way from the
// high mark to its block; with larger pages it gets far closer, but short of the block.
constexpr long below_mib(long page_kib)
{
    return page_kib == 4 ? high_mib + (asked_mib - high_mib) * 3 / 4 : asked_mib - 1;
}

}  // namespace bands
