/*
 * Builds the report's text in memory: formatted cells, joined lists, folded prose and tables. A
 * table gathers its rows first, checking each against the declared columns, and writes them only
 * when printed.
 */
#include "markdown.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <sstream>

#include "failure.hpp"

namespace bench {

std::string format(const char *pattern, ...)
{
    // The sizing pass uses up args, so the writing pass needs a copy of its own. A formatting
    // error in the first pass yields an empty string.
    va_list args, again;
    va_start(args, pattern);
    va_copy(again, args);
    // Sized first, so that no cell or message is ever cut short.
    std::string text(static_cast<size_t>(std::max(vsnprintf(nullptr, 0, pattern, args), 0)), '\0');
    // The extra byte is for the terminator, which lands on the string's own.
    vsnprintf(text.data(), text.size() + 1, pattern, again);
    va_end(again);
    va_end(args);
    return text;
}

std::string listed(const std::vector<std::string> &items)
{
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return text;
}

std::string folded(const std::string &text, const std::string &first, const std::string &rest)
{
    constexpr std::size_t width = 100;
    std::istringstream words(text);
    std::string out, line = first;
    bool empty = true;
    for (std::string word; words >> word;) {
        // A line of 95 characters still takes a word of 4, making 100, but not one of 5. A word
        // too long for any line gets one to itself, uncut.
        if (!empty && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line = rest;
            empty = true;
        }
        line += (empty ? "" : " ") + word;
        empty = false;
    }
    return out + line + "\n";
}

void Table::add(std::vector<std::string> cells)
{
    if (cells.size() != columns_.size())
        throw Failure(format("a row of %zu cells in a table of %zu columns, under \"%s\"",
                             cells.size(), columns_.size(), columns_.front().heading.c_str()));
    rows_.push_back(std::move(cells));
}

void Table::add_note(std::vector<std::string> cells, const std::string &note)
{
    cells.push_back(note);
    // With four columns and two cells, the note becomes the third and one empty cell follows. The
    // cells given must be fewer than the columns, or the note is cut off here.
    cells.resize(columns_.size());
    add(std::move(cells));
}

void Table::print(std::ostream &out) const
{
    std::string heading = "|", rule = "|";
    for (const Column &column : columns_) {
        heading += " " + column.heading + " |";
        rule += column.numeric ? "---:|" : "---|";
    }
    out << heading << "\n" << rule << "\n";
    for (const auto &row : rows_) {
        std::string line = "|";
        for (const auto &cell : row)
            line += cell.empty() ? " |" : " " + cell + " |";
        out << line << "\n";
    }
    out << "\n";
    out.flush();
}

}  // namespace bench
