// The command lines the documents show a reader, so that a test can run the very text a
// reader copies. Markdown is read as CommonMark, by Debian's cmark. A command is a shell code
// block, fenced or indented, wherever it stands (in a list, a block quote), or an example block
// in a manual page, each line of it; or a code span of a paragraph or heading that starts with a
// command. The comment just before it says what becomes of it:
//   <!-- test: ID -->               a test reads it from here by its ID and runs it
//   <!-- not run here: REASON -->   no test runs it, and why
// (in a manual page `.\" test: ID` and `.\" not run here: REASON`, before `.EX`).
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace doc_lines {

// The programs whose name, first in a code span, makes the span a command line; a span that
// starts with build/, scripts/, ./ or an option is one too.
extern const std::set<std::string> command_names;

struct Commands {
    std::filesystem::path document;
    int line = 0;              // where the block or paragraph starts, from 1
    std::string test_id;       // set when a test runs it
    std::string not_run;       // the reason, when none does
    std::vector<std::string> lines;
    // A paragraph's spans are commands when their first word is; a block's lines all are.
    bool block = false;
};

// Every command of one document, marked or not; a marker that marks no command is one whose
// lines are empty.
std::vector<Commands> commands_in(const std::filesystem::path &document);

// The documents that show commands: every Markdown file of the sources, apart from the
// packages npm installs and the build folders, and the manual pages.
std::vector<std::filesystem::path> documents(const std::filesystem::path &source_dir);

// The lines a test reads by their ID; throws, naming the ID, when no document gives it.
std::vector<std::string> command_lines(const std::filesystem::path &source_dir,
                                       const std::string &id);

}  // namespace doc_lines
