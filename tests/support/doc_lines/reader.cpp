#include "reader.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "text.hpp"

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
        // One line, however the comment was wrapped.
        std::istringstream words(comment.substr(13));
        for (std::string word; words >> word;)
            commands.not_run += (commands.not_run.empty() ? "" : " ") + word;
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

// One element of cmark's XML: its name, its attributes, the text it holds and what it holds.
struct Element {
    std::string name;
    std::map<std::string, std::string> attributes;
    std::string text;
    std::vector<Element> children;

    int line() const
    {
        const auto at = attributes.find("sourcepos");
        return at == attributes.end() ? 0 : std::atoi(at->second.c_str());
    }
};

// XML's escapes, as cmark writes them.
std::string unescaped_xml(std::string_view text)
{
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            plain += text[i];
            continue;
        }
        const auto end = text.find(';', i);
        if (end == std::string_view::npos)
            throw std::runtime_error("cmark wrote an unended entity");
        const std::string_view entity = text.substr(i + 1, end - i - 1);
        if (entity == "lt")
            plain += '<';
        else if (entity == "gt")
            plain += '>';
        else if (entity == "amp")
            plain += '&';
        else if (entity == "quot")
            plain += '"';
        else if (entity == "apos")
            plain += '\'';
        else if (entity.starts_with("#x"))
            plain += static_cast<char>(std::stoi(std::string(entity.substr(2)), nullptr, 16));
        else if (entity.starts_with("#"))
            plain += static_cast<char>(std::stoi(std::string(entity.substr(1))));
        else
            throw std::runtime_error("cmark wrote an unknown entity &" + std::string(entity) + ";");
        i = end;
    }
    return plain;
}

// The elements of cmark's XML from `at` up to the end of their parent, which is consumed. An
// element holds either text alone, or elements with only white space between them.
std::vector<Element> parse_elements(std::string_view xml, std::size_t &at)
{
    std::vector<Element> elements;
    for (;;) {
        const auto open = xml.find('<', at);
        if (open == std::string_view::npos)
            return elements;
        const auto close = xml.find('>', open);
        if (close == std::string_view::npos)
            throw std::runtime_error("cmark wrote an unended tag");
        at = close + 1;
        const std::string_view tag = xml.substr(open + 1, close - open - 1);
        if (tag.starts_with('?') || tag.starts_with('!'))
            continue;
        if (tag.starts_with('/'))
            return elements;
        Element element;
        const bool empty = tag.ends_with('/');
        const std::string_view inside = empty ? tag.substr(0, tag.size() - 1) : tag;
        const auto name_end = std::min(inside.find(' '), inside.size());
        element.name = std::string(inside.substr(0, name_end));
        for (std::size_t a = name_end; (a = inside.find('=', a)) != std::string_view::npos;) {
            const auto name_start = inside.rfind(' ', a) + 1;
            const auto value_end = inside.find('"', a + 2);
            element.attributes[std::string(inside.substr(name_start, a - name_start))] =
                unescaped_xml(inside.substr(a + 2, value_end - a - 2));
            a = value_end;
        }
        if (!empty) {
            const auto next = xml.find('<', at);
            if (next != std::string_view::npos && xml.substr(next, 2) == "</") {
                element.text = unescaped_xml(xml.substr(at, next - at));
                at = xml.find('>', next) + 1;
            } else {
                element.children = parse_elements(xml, at);
            }
        }
        elements.push_back(std::move(element));
    }
}

// The document as Debian's cmark, the CommonMark reference parser, reads it: every block in
// every form the format allows, each with the line it starts on. The program, not the library,
// so that a cross build, whose tests run on the target, reads with this machine's own.
Element read_markdown(const fs::path &document)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot read " + document.string() + ": no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // Absolute, since cmark takes no "--" and would read a name that starts with '-' as an
    // option.
    const std::string path = fs::absolute(document).string();
    const char *argv[] = {"cmark", "--to", "xml", "--sourcepos", path.c_str(), nullptr};
    pid_t pid = 0;
    const int error = posix_spawn(&pid, CMARK_PATH, &actions, nullptr,
                                  const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string xml;
    char buffer[65536];
    for (ssize_t got; error == 0 && (got = read(out[0], buffer, sizeof buffer)) != 0;)
        if (got > 0)
            xml.append(buffer, static_cast<std::size_t>(got));
        else if (errno != EINTR)
            break;
    close(out[0]);
    int status = 0;
    if (error != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        throw std::runtime_error("cmark (" CMARK_PATH ") could not read " + path);
    std::size_t at = 0;
    auto top = parse_elements(xml, at);
    if (top.size() != 1 || top.front().name != "document")
        throw std::runtime_error("cmark's XML for " + path + " holds no document");
    return top.front();
}

// Every code span of a paragraph or heading, however it is emphasised or linked, `\|` in a
// table's row read as `|`.
void code_spans(const Element &element, std::vector<std::string> &spans)
{
    for (const Element &child : element.children)
        if (child.name == "code") {
            std::string span = child.text;
            for (std::size_t bar; (bar = span.find("\\|")) != std::string::npos;)
                span.erase(bar, 1);
            spans.push_back(text::trimmed(span));
        } else {
            code_spans(child, spans);
        }
}

bool is_leaf(const Element &block)
{
    return block.name == "code_block" || block.name == "paragraph" || block.name == "heading";
}

// The command lines of a block and of every block within it: a shell code block's lines, and the
// code spans that start a command. `shown` says whether it shows any text to run at all.
void command_lines_in(const Element &block, std::vector<std::string> &lines, bool &shown)
{
    if (block.name == "code_block") {
        // A fenced block says its language; an indented one does not, and counts as shell.
        const auto info = block.attributes.find("info");
        const std::string language =
            info == block.attributes.end() ? "" : info->second.substr(0, info->second.find(' '));
        if (!language.empty() && language != "sh" && language != "bash" && language != "shell" &&
            language != "console")
            return;
        shown = true;
        std::istringstream text(block.text);
        bool continued = false;
        for (std::string line; std::getline(text, line);) {
            if (text::trimmed(line).empty())
                continue;
            // A line ended by a backslash goes on with the next, as the shell reads it.
            if (continued) {
                lines.back().back() = ' ';
                lines.back() += text::trimmed(line);
            } else {
                lines.push_back(line);
            }
            continued = lines.back().back() == '\\';
        }
    } else if (block.name == "paragraph" || block.name == "heading") {
        std::vector<std::string> spans;
        code_spans(block, spans);
        for (const auto &span : spans)
            if (is_command(span)) {
                lines.push_back(span);
                shown = true;
            }
    } else {
        for (const Element &child : block.children)
            command_lines_in(child, lines, shown);
    }
}

// Reads the blocks within `parent`. A marker marks the block that starts on the line after it:
// one code block or paragraph, or a whole list or block quote, whose lines then go together.
// Blocks no marker marks are read one by one, wherever they stand, so that each unmarked
// command is seen where it is.
class MarkdownReader {
public:
    explicit MarkdownReader(const fs::path &document) : document_(document) {}

    std::vector<Commands> read(const Element &root)
    {
        read_within(root);
        stray();
        return std::move(found_);
    }

private:
    void read_within(const Element &parent)
    {
        for (const Element &block : parent.children) {
            if (block.name == "html_block") {
                read_marker_block(block);
                continue;
            }
            const bool marked = marker_end_ > 0 && block.line() == marker_end_ + 1;
            if (!marked && !is_leaf(block)) {
                stray();
                read_within(block);
                continue;
            }
            Commands commands;
            if (marked) {
                commands = marker_;
                marker_end_ = 0;
            }
            stray();
            commands.document = document_;
            commands.line = block.line();
            commands.block = block.name == "code_block";
            bool shown = false;
            command_lines_in(block, commands.lines, shown);
            // A marker on a block of text marks nothing, and is kept to be seen.
            if (!shown)
                commands.lines.clear();
            if (shown || marked)
                found_.push_back(commands);
        }
    }

    void read_marker_block(const Element &block)
    {
        const std::string html = text::trimmed(block.text);
        Commands read;
        if (html.starts_with("<!--") && html.ends_with("-->") &&
            read_marker(html.substr(4, html.size() - 7), read)) {
            stray();
            marker_ = read;
            marker_end_ =
                block.line() + static_cast<int>(std::count(html.begin(), html.end(), '\n'));
        }
    }

    // A marker that marks nothing is kept, with no lines, so that it is seen.
    void stray()
    {
        if (marker_end_ > 0) {
            Commands nothing = marker_;
            nothing.document = document_;
            nothing.line = marker_end_ + 1;
            found_.push_back(nothing);
            marker_end_ = 0;
        }
    }

    fs::path document_;
    std::vector<Commands> found_;
    Commands marker_;     // the last marker read
    int marker_end_ = 0;  // the line it ends on, from 1; 0 for none
};

std::vector<Commands> markdown_commands(const fs::path &document)
{
    return MarkdownReader(document).read(read_markdown(document));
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

// The example blocks of a manual page, wherever they stand: each between `.EX` and `.EE`, or
// between `.nf` and `.fi`, marked by the comment lines since the section or the example before
// it.
std::vector<Commands> manual_commands(const fs::path &document)
{
    const auto lines = text::lines_of(document);
    std::vector<Commands> found;
    std::string comment;
    std::size_t after_comment = 0;  // the line after the last comment line, from 1
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        if (starts_with(line, ".SH") || starts_with(line, ".SS")) {
            comment.clear();
        } else if (starts_with(line, ".\\\"")) {
            if (after_comment != i)
                comment.clear();
            if (!comment.empty())
                comment += ' ';
            comment += text::trimmed(line.substr(3));
            after_comment = i + 1;
        } else if (starts_with(line, ".EX") || starts_with(line, ".nf")) {
            const std::string end = starts_with(line, ".EX") ? ".EE" : ".fi";
            Commands example;
            example.document = document;
            example.line = static_cast<int>(i + 1);
            example.block = true;
            read_marker(comment, example);
            comment.clear();
            bool continued = false;
            for (++i; i < lines.size() && !starts_with(lines[i], end); ++i) {
                if (starts_with(lines[i], ".\\\"") || text::trimmed(lines[i]).empty())
                    continue;
                // A line ended by a backslash goes on with the next, as the shell reads it.
                const std::string shown = unescaped(lines[i]);
                if (continued) {
                    example.lines.back().back() = ' ';
                    example.lines.back() += text::trimmed(shown);
                } else {
                    example.lines.push_back(shown);
                }
                continued = example.lines.back().back() == '\\';
            }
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
    std::vector<fs::path> found;
    for (auto entry = fs::recursive_directory_iterator(source_dir);
         entry != fs::recursive_directory_iterator(); ++entry) {
        const fs::path &path = entry->path();
        const std::string name = path.filename().string();
        // Neither what others wrote (the packages npm installs), nor git's, nor a build's.
        if (entry->is_directory() &&
            (name == "node_modules" || name.starts_with('.') ||
             (entry.depth() == 0 && name.starts_with("build")))) {
            entry.disable_recursion_pending();
            continue;
        }
        const bool markdown = path.extension() == ".md";
        const bool manual = path.parent_path() == source_dir / "man" &&
                            (path.extension() == ".1" || path.extension() == ".8");
        if (entry->is_regular_file() && (markdown || manual))
            found.push_back(path);
    }
    std::sort(found.begin(), found.end());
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
