// How hogbench tells what it found: Markdown tables on standard output, each with its columns
// declared once, and, while a run works, one line of progress on standard error as each planned
// measurement starts.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace bench {

// The commit the programs were built from, marked "-dirty" where the checkout had changes of
// its own. Read before the report is opened, since a report written into the checkout changes
// it.
std::string checkout();

// The commit and the machine the figures were taken with, and the peers beside them, as the
// report's first lines.
void describe_machine(const std::string &checkout);

// printf's formatting, into a string: a table's cell.
std::string format(const char *pattern, ...) __attribute__((format(printf, 1, 2)));

// A Markdown table. Every row has a cell for every column; a row that only says why there is
// no figure puts the reason in its first free cell and leaves the rest empty.
class Table {
public:
    struct Column {
        std::string heading;
        bool numeric;  // right-aligned
    };
    explicit Table(std::initializer_list<Column> columns) : columns_(columns) {}

    void add(std::vector<std::string> cells);
    void add_note(std::vector<std::string> cells, const std::string &note);
    void print() const;

private:
    std::vector<Column> columns_;
    std::vector<std::vector<std::string>> rows_;
};

// Counts the planned measurements of one figure as they start: "[duty 3/14] spinhog 30 %, run
// 2 of 3".
class Progress {
public:
    static bool shown;  // on a terminal, or when asked for

    Progress(std::string figure, size_t planned) : figure_(std::move(figure)), planned_(planned)
    {
    }
    void step(const std::string &what);

private:
    std::string figure_;
    size_t planned_;
    size_t done_ = 0;
};

}  // namespace bench
