// How hogbench tells what it found: every run kept as JSON while it works, with one line of
// progress on a stream of its own as each planned measurement starts; then the report, made
// from that JSON alone, in Markdown tables, each with its columns declared once.
#pragma once

#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "results.hpp"

namespace bench {

// Where a run's findings go: each measurement as it starts, to whoever watches, and every run
// into the data.
struct Reporter {
    std::ostream *progress = nullptr;  // nobody watches
    Json &data;                         // every run, as JSON
};

// The commit the programs were built from, marked "-dirty" where the checkout had changes of
// its own, the machine the figures are taken with, and the peers and programs beside them.
void describe_machine(Json &data);

// The whole report from a run's data alone: the machine, then each figure in the order taken.
// Refuses data that lacks a part of it.
void print_report(std::ostream &out, const Json &data);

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
    void print(std::ostream &out) const;

private:
    std::vector<Column> columns_;
    std::vector<std::vector<std::string>> rows_;
};

// Counts the planned measurements of one figure as they start: "[duty 3/14] spinhog 30 %, run
// 2 of 3".
class Progress {
public:
    Progress(std::string figure, size_t planned, std::ostream *shown)
        : figure_(std::move(figure)), planned_(planned), shown_(shown)
    {
    }
    void step(const std::string &what);

private:
    std::string figure_;
    size_t planned_;
    std::ostream *shown_;
    size_t done_ = 0;
};

}  // namespace bench
