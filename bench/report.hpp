// How hogbench tells what it found: Markdown on standard output, and, while a run works, one
// line of progress on standard error as each measurement starts.
#pragma once

#include <string>

namespace bench {

// The machine and the peers the figures were taken with, as the report's first line.
void describe_machine();

// Counts the measurements of one figure as they start: "[duty 3/14] spinhog 30 %, run 2 of 3".
class Progress {
public:
    static bool shown;  // on a terminal, or when asked for

    Progress(std::string figure, int total) : figure_(std::move(figure)), total_(total) {}
    void step(const std::string &what);

private:
    std::string figure_;
    int total_;
    int done_ = 0;
};

}  // namespace bench
