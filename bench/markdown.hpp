// The Markdown that hogbench writes: numbers as text, tables with their columns declared once,
// and prose folded as the documents' own lines are.
#pragma once

#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

namespace bench {

// printf's formatting, into a string: a table's cell.
std::string format(const char *pattern, ...) __attribute__((format(printf, 1, 2)));

// "1, 50 and 90"
std::string listed(const std::vector<std::string> &items);

// Text folded into lines of at most 100 characters, the first after `first`, the rest after
// `rest`, each line ended.
std::string folded(const std::string &text, const std::string &first = "",
                   const std::string &rest = "");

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

}  // namespace bench
