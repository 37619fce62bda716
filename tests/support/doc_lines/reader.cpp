#include "reader.hpp"

#include "text.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace doc_lines {

namespace fs = std::filesystem;

const std::set<std::string> command_names{
    "apt",     "buildah",  "chroot",  "clang++",   "cmake",     "crictl",      "ctest",
    "docker",  "dnf",      "g++",     "gnuplot",   "gpg",       "groff",       "hogbench",
    "kill",    "kubectl",  "man",     "npm",       "perf",      "podman",      "rpm",
    "sha256sum", "skopeo", "sudo",    "systemctl", "systemd-run", "taskset",   "timeout",
    "zcat"};

namespace {

bool starts_with(const std::string &text, const std::string &prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// A marker's text, `test: ID` or `not run here: REASON`, into the commands it marks; says
// whether it was one.
bool read_marker(const std::string &text, Commands &commands)
{
    const std::string comment = text::trimmed(text);
    if (starts_with(comment, "test:")) {
        commands.test_id = text::trimmed(comment.substr(5));
        return true;
    }
    if (starts_with(comment, "not run here:")) {
        commands.not_run = text::trimmed(comment.substr(13));
        return true;
    }
    return false;
}

// A span starts a command line when its first word, past any NAME=VALUE, runs something, or
// when it is a configure option or a run of options with their values.
bool is_command(const std::string &span)
{
    std::istringstream in(span);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    std::size_t first = 0;
    while (first < words.size() && words[first].find('=') != std::string::npos &&
           std::isupper(static_cast<unsigned char>(words[first][0])))
        ++first;
    if (first + 1 >= words.size())
        return false;  // a name alone, or a bare assignment
    const std::string &word = words[first];
    return command_names.count(word) > 0 || starts_with(word, "build/") ||
           starts_with(word, "scripts/") || starts_with(word, "./") || word == "-D" ||
           starts_with(word, "--");
}

// The code spans of a paragraph, its lines joined, `\|` in a table read as `|`.
std::vector<std::string> code_spans(const std::string &text)
{
    std::vector<std::string> spans;
    std::size_t at = 0;
    while ((at = text.find('`', at)) != std::string::npos) {
        const auto after = text.find_first_not_of('`', at);
        if (after == std::string::npos)
            break;  // backticks that end the paragraph open nothing
        const auto run = after - at;
        const std::string fence(run, '`');
        auto end = text.find(fence, at + run);
        while (end != std::string::npos && end + run < text.size() && text[end + run] == '`')
            end = text.find(fence, text.find_first_not_of('`', end));
        if (end == std::string::npos)
            break;
        std::string span = text.substr(at + run, end - at - run);
        for (std::size_t bar; (bar = span.find("\\|")) != std::string::npos;)
            span.erase(bar, 1);
        spans.push_back(text::trimmed(span));
        at = end + run;
    }
    return spans;
}

std::vector<Commands> markdown_commands(const fs::path &document)
{
    const auto lines = text::lines_of(document);
    std::vector<Commands> found;
    Commands marker;              // the last marker read
    std::size_t marker_end = 0;   // the line after the one it ended on, from 1; 0 for none
    // A marker marks what starts on the next line; one that marks nothing is kept, with no
    // lines, so that it is seen.
    const auto stray = [&] {
        if (marker_end > 0) {
            Commands nothing = marker;
            nothing.document = document;
            nothing.line = static_cast<int>(marker_end);
            found.push_back(nothing);
            marker_end = 0;
        }
    };
    const auto marked = [&](std::size_t start) {
        Commands commands;
        if (marker_end == start) {
            commands = marker;
            marker_end = 0;
        }
        stray();
        commands.document = document;
        commands.line = static_cast<int>(start + 1);
        return commands;
    };

    for (std::size_t i = 0; i < lines.size();) {
        const std::string line = text::trimmed(lines[i]);
        if (starts_with(line, "```")) {
            const auto after_fence = line.find_first_not_of('`');
            const std::string info =
                after_fence == std::string::npos ? "" : text::trimmed(line.substr(after_fence));
            const std::string language = info.substr(0, info.find(' '));
            const bool shell = language.empty() || language == "sh" || language == "bash" ||
                               language == "shell" || language == "console";
            Commands block = marked(i);
            block.block = true;
            for (++i; i < lines.size() && !starts_with(text::trimmed(lines[i]), "```"); ++i)
                if (shell && !text::trimmed(lines[i]).empty()) {
                    // A line ended by a backslash goes on with the next, as the shell reads it.
                    if (!block.lines.empty() && block.lines.back().back() == '\\') {
                        block.lines.back().back() = ' ';
                        block.lines.back() += text::trimmed(lines[i]);
                    } else {
                        block.lines.push_back(lines[i]);
                    }
                }
            ++i;
            if (shell || !block.test_id.empty() || !block.not_run.empty()) {
                if (!shell)
                    block.lines.clear();  // a marker on a block of text marks nothing
                found.push_back(block);
            }
        } else if (starts_with(line, "<!--")) {
            std::string text = line.substr(4);
            while (text.find("-->") == std::string::npos && i + 1 < lines.size())
                text.append(" ").append(text::trimmed(lines[++i]));
            Commands read;
            if (read_marker(text.substr(0, text.find("-->")), read)) {
                stray();
                marker = read;
                marker_end = i + 1;
            }
            ++i;
        } else if (line.empty() || starts_with(line, "#")) {
            ++i;
        } else {
            Commands paragraph = marked(i);
            std::string text;
            for (; i < lines.size(); ++i) {
                const std::string next = text::trimmed(lines[i]);
                if (next.empty() || starts_with(next, "```") || starts_with(next, "<!--") ||
                    starts_with(next, "#"))
                    break;
                text += next + " ";
            }
            for (const auto &span : code_spans(text))
                if (is_command(span))
                    paragraph.lines.push_back(span);
            if (!paragraph.lines.empty() || !paragraph.test_id.empty() ||
                !paragraph.not_run.empty())
                found.push_back(paragraph);
        }
    }
    stray();
    return found;
}

// A line of an example as the reader sees it: roff's escapes for the characters it shows.
std::string unescaped(std::string line)
{
    for (const auto &[escape, shown] : {std::pair{"\\-", "-"}, {"\\(aq", "'"}, {"\\(dq", "\""},
                                        {"\\e", "\\"}, {"\\&", ""}, {"\\~", " "}})
        for (std::size_t at; (at = line.find(escape)) != std::string::npos;)
            line.replace(at, std::string(escape).size(), shown);
    return line;
}

// The examples of a manual page, each between `.EX` and `.EE`, marked by the comment lines
// since the example before it.
std::vector<Commands> manual_commands(const fs::path &document)
{
    const auto lines = text::lines_of(document);
    std::vector<Commands> found;
    bool examples = false;
    std::string comment;
    std::size_t after_comment = 0;  // the line after the last comment line, from 1
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        if (starts_with(line, ".SH")) {
            examples = text::trimmed(line.substr(3)) == "EXAMPLES";
            comment.clear();
        } else if (!examples) {
            continue;
        } else if (starts_with(line, ".\\\"")) {
            if (after_comment != i)
                comment.clear();
            if (!comment.empty())
                comment += ' ';
            comment += text::trimmed(line.substr(3));
            after_comment = i + 1;
        } else if (starts_with(line, ".EX")) {
            Commands example;
            example.document = document;
            example.line = static_cast<int>(i + 1);
            example.block = true;
            read_marker(comment, example);
            comment.clear();
            for (++i; i < lines.size() && !starts_with(lines[i], ".EE"); ++i)
                example.lines.push_back(unescaped(lines[i]));
            found.push_back(example);
        }
    }
    return found;
}

}  // namespace

std::vector<Commands> commands_in(const fs::path &document)
{
    return document.extension() == ".md" ? markdown_commands(document)
                                         : manual_commands(document);
}

std::vector<fs::path> documents(const fs::path &source_dir)
{
    std::vector<fs::path> found{source_dir / "README.md"};
    for (const auto &[folder, extensions] :
         {std::pair{"docs", std::vector<std::string>{".md"}}, {"man", {".1", ".8"}}}) {
        std::vector<fs::path> in_folder;
        for (const auto &entry : fs::directory_iterator(source_dir / folder))
            // A report the benchmark writes quotes how it ran the peers; it shows no reader
            // a line to run.
            if (std::find(extensions.begin(), extensions.end(), entry.path().extension()) !=
                    extensions.end() &&
                entry.path().stem().string().find("-report") == std::string::npos)
                in_folder.push_back(entry.path());
        std::sort(in_folder.begin(), in_folder.end());
        found.insert(found.end(), in_folder.begin(), in_folder.end());
    }
    return found;
}

std::vector<std::string> command_lines(const fs::path &source_dir, const std::string &id)
{
    for (const auto &document : documents(source_dir))
        for (const auto &commands : commands_in(document))
            if (commands.test_id == id && !commands.lines.empty())
                return commands.lines;
    throw std::runtime_error("no document gives the commands marked \"test: " + id + "\"");
}

}  // namespace doc_lines
