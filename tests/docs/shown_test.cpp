// What the documents show besides command lines is checked too: output shown as a program's
// is what the program prints, the guests' bands are the guest tests' own, and the benchmark
// page's prose types no measured figure, which only the stored run may give.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "bands.hpp"
#include "harness.hpp"
#include "reader.hpp"
#include "text.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path source_dir = SOURCE_DIR;

std::string read(const std::string &file)
{
    return text::read_file((source_dir / file).string());
}

// Each program's usage line, as it prints it when started by its name.
const std::map<std::string, std::string> printed = [] {
    std::map<std::string, std::string> lines;
    for (const auto &[name, path] : {std::pair{"ramhog", RAMHOG_PATH}, {"spinhog", SPINHOG_PATH}}) {
        std::string line = harness::run(path, {name}).out;
        line.erase(line.find_last_not_of('\n') + 1);
        lines[name] = line;
    }
    return lines;
}();

// The lines of a Markdown document's `text` blocks that are not what a program prints: a usage
// line unlike the program's, or a line no test compares, unless the block is marked as not run
// here.
std::vector<std::string> unlike_output(const std::string &markdown)
{
    std::vector<std::string> faults;
    std::istringstream lines(markdown);
    bool in_text = false, marked = false;
    std::string before;
    for (std::string line; std::getline(lines, line); before = line) {
        if (!in_text && line == "```text") {
            in_text = true;
            marked = before.starts_with("<!-- not run here:");
        } else if (in_text && line == "```") {
            in_text = false;
        } else if (in_text && !marked) {
            const auto program = line.starts_with("usage: ") ? line.substr(7, line.find(' ', 7) - 7)
                                                            : std::string();
            if (!printed.count(program) || printed.at(program) != line)
                faults.push_back(line);
        }
    }
    return faults;
}

// The bands' figures as the documents give them.
const std::vector<std::string> cgroup_phrases = {
    "With `memory.high`\nat " + std::to_string(bands::high_mib) + " MiB",
    "`ramhog " + std::to_string(bands::asked_mib) + "` holds, after " +
        std::to_string(bands::after_s) + " s",
    "above " + std::to_string(bands::high_mib) + " MiB, below " +
        std::to_string(bands::below_mib(4)) + " MiB",
    "above " + std::to_string(bands::high_mib) + " MiB, below " +
        std::to_string(bands::below_mib(64)) + " MiB",
};
const std::vector<std::string> manual_phrases = {
    ".B memory.high\nat " + std::to_string(bands::high_mib) + " MiB,\n.B ramhog " +
        std::to_string(bands::asked_mib),
    "holds more than " + std::to_string(bands::high_mib) + " MiB after " +
        std::to_string(bands::after_s) + " s, and with 4 KiB pages less than " +
        std::to_string(bands::below_mib(4)) + " MiB",
};

std::vector<std::string> missing(const std::string &document,
                                 const std::vector<std::string> &phrases)
{
    std::vector<std::string> absent;
    for (const auto &phrase : phrases)
        if (document.find(phrase) == std::string::npos)
            absent.push_back(phrase);
    return absent;
}

// The measured figures typed into the prose of a Markdown page, outside its code, its comments
// and the passages quoted from the stored run. A point and a microsecond are units of what the
// benchmark measures; the figures that define them or set its thresholds are not measured.
std::vector<std::string> typed_figures(const std::string &markdown)
{
    static const std::regex figure("[0-9][0-9.,]*\\s+(points?|µs|GiB/s|MiB/s|times)\\b");
    static const std::vector<std::string> definitions = {
        "0.1 points",  // the stray threshold, which the stored run also gives
        "1000 µs",     // one point of a 100 ms cycle
        "50 µs",       // the kernel's default timer slack
    };
    std::string prose;
    std::istringstream lines(markdown);
    bool code = false, quote = false, comment = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("```"))
            code = !code;
        else if (line.starts_with("<!-- quoted from the benchmark:"))
            quote = true;
        else if (line.starts_with("<!-- end of quote -->"))
            quote = false;
        else if (line.starts_with("<!--"))
            comment = line.find("-->") == std::string::npos;
        else if (comment)
            comment = line.find("-->") == std::string::npos;
        else if (!code && !quote)
            prose += line + "\n";
    }
    std::vector<std::string> typed;
    for (std::sregex_iterator at(prose.begin(), prose.end(), figure), end; at != end; ++at) {
        std::string found = std::regex_replace(at->str(), std::regex("\\s+"), " ");
        if (std::find(definitions.begin(), definitions.end(), found) == definitions.end())
            typed.push_back(found);
    }
    return typed;
}

TEST(Shown, OutputIsWhatTheProgramsPrint)
{
    for (const auto &document : doc_lines::documents(source_dir)) {
        if (document.extension() == ".md") {
            EXPECT_EQ(unlike_output(text::read_file(document.string())),
                      std::vector<std::string>{})
                << document;
        }
    }
}

TEST(Shown, TheBandsAreTheGuestTests)
{
    EXPECT_EQ(missing(read("docs/cgroup-v2.md"), cgroup_phrases), std::vector<std::string>{});
    EXPECT_EQ(missing(read("man/ramhog.1"), manual_phrases), std::vector<std::string>{});
}

TEST(Shown, TheBenchmarkPagesProseTypesNoMeasuredFigure)
{
    EXPECT_EQ(typed_figures(read("docs/benchmark.md")), std::vector<std::string>{});
}

// Each check, seen to fail on the slip it is there for.
TEST(Shown, EachCheckCatchesItsSlip)
{
    const auto changed = [](std::string text, const std::string &from, const std::string &to) {
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    EXPECT_EQ(unlike_output(changed(read("README.md"), "usage: ramhog MEM_IN_MB",
                                    "usage: ramhog SIZE_IN_GB")),
              std::vector<std::string>{"usage: ramhog SIZE_IN_GB"});
    EXPECT_EQ(unlike_output("```text\n  PID %CPU COMMAND\n```\n"),
              std::vector<std::string>{"  PID %CPU COMMAND"});
    EXPECT_EQ(missing(changed(read("docs/cgroup-v2.md"), "below 112 MiB", "below 113 MiB"),
                      cgroup_phrases)
                  .size(),
              1u);
    EXPECT_EQ(missing(changed(read("man/ramhog.1"), "less than 112 MiB", "less than 96 MiB"),
                      manual_phrases)
                  .size(),
              1u);
    EXPECT_EQ(typed_figures(changed(read("docs/benchmark.md"), "## How it measures\n",
                                    "## How it measures\n\nOn the benchmark machine spinhog was "
                                    "0.043 points off on average.\n")),
              std::vector<std::string>{"0.043 points"});
}

}  // namespace
