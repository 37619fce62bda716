// The documents test themselves: every command line the README, docs/ and the manual pages'
// examples show is either read by ID by the test that runs it, or marked in place as not run
// here, with the reason. This suite checks the marks, and runs the lines that need nothing but
// this build: the suite's own labels, the manual pages, the machine table and the figures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <regex>
#include <sstream>

#include "reader.hpp"
#include "stage.hpp"
#include "harness.hpp"
#include "text.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path source_dir = SOURCE_DIR;
const fs::path binary_dir = BINARY_DIR;

std::string where(const doc_lines::Commands &commands)
{
    return fs::relative(commands.document, source_dir).string() + ":" +
           std::to_string(commands.line);
}

// What this build's suite holds, as ctest lists it: the names of its tests and of the
// executables that run them, and its labels.
struct Suite {
    std::set<std::string> names;
    std::set<std::string> labels;
};

const Suite &suite()
{
    static const Suite listed = [] {
        const auto json = harness::run(CTEST_PATH, {"ctest", "--test-dir", binary_dir.string(),
                                                    "--show-only=json-v1"},
                                       60s);
        Suite found;
        const auto listed_json = nlohmann::json::parse(json.out);
        for (const auto &test : listed_json.at("tests")) {
            found.names.insert(test.at("name").get<std::string>());
            if (test.contains("command"))
                found.names.insert(
                    fs::path(test.at("command").at(0).get<std::string>()).filename().string());
            for (const auto &property : test.value("properties", nlohmann::json::array()))
                if (property.at("name") == "LABELS")
                    for (const auto &label : property.at("value"))
                        found.labels.insert(label.get<std::string>());
        }
        return found;
    }();
    return listed;
}

// What is untrue in a "not run here" reason, of the commands at `at` among a document's: each
// test, suite, guest or file it names must be there. A line run in its place is named by its ID,
// as "the README's line (readme-load)", which a README line must carry; "the line below" or
// "the lines above" are the marked commands next to it, which a test must read.
std::vector<std::string> untrue_in(const std::vector<doc_lines::Commands> &all, std::size_t at,
                                   const Suite &tests)
{
    const std::string &reason = all[at].not_run;
    std::vector<std::string> untrue;
    const auto each = [&](const std::string &pattern, const auto &check) {
        const std::regex named(pattern);
        for (auto match = std::sregex_iterator(reason.begin(), reason.end(), named);
             match != std::sregex_iterator(); ++match)
            if (const std::string why = check((*match)[1].str()); !why.empty())
                untrue.push_back(why);
    };
    each("\\b([a-z][a-z0-9]*(_[a-z0-9]+)*_(check|test))\\b", [&](const std::string &name) {
        return tests.names.count(name) ? "" : "it names " + name + ", which is no test here";
    });
    each("\\bthe ([a-z0-9-]+) suite\\b", [&](const std::string &room) {
        return tests.labels.count(room) || tests.labels.count(room + "s")
                   ? ""
                   : "it names the " + room + " suite, which no label runs";
    });
    each("\\bthe ([a-z0-9-]+) guest\\b", [&](const std::string &guest) {
        return tests.names.count("vm_boot_" + guest)
                   ? ""
                   : "it names the " + guest + " guest, which no test boots";
    });
    each("(?:^|[ (])((?:\\.ci|scripts|tests|deploy|cmake)/[-_./A-Za-z0-9]*[A-Za-z0-9])",
         [&](const std::string &path) {
             return fs::exists(source_dir / path)
                        ? ""
                        : "it names " + path + ", which is not in the sources";
         });
    each("\\bREADME's (?:same )?lines?(?: \\(([a-z0-9-]+)\\))?", [&](const std::string &id) {
        if (id.empty())
            return std::string("it names a README line but not its ID, as (readme-...)");
        for (const auto &commands : doc_lines::commands_in(source_dir / "README.md"))
            if (commands.test_id == id)
                return std::string();
        return "it names the README's line " + id + ", which the README does not give";
    });
    each("\\bthe (?:same )?lines? \\(([a-z0-9-]+)\\)", [&](const std::string &id) {
        for (const auto &document : doc_lines::documents(source_dir))
            for (const auto &commands : doc_lines::commands_in(document))
                if (commands.test_id == id)
                    return std::string();
        return "it names the line " + id + ", which no document gives";
    });
    each("\\bthe lines? (below|above)\\b", [&](const std::string &side) {
        const std::size_t next = side == "below" ? at + 1 : at - 1;
        return (side == "above" && at == 0) || next >= all.size() || all[next].test_id.empty()
                   ? "it names the line " + side + ", which no test reads"
                   : "";
    });
    return untrue;
}

// What is wrong with the marks of these documents, a line each; empty when nothing is.
std::vector<std::string> faults(const std::vector<fs::path> &documents)
{
    std::vector<std::string> found;
    for (const auto &document : documents) {
        const auto all = doc_lines::commands_in(document);
        for (std::size_t at = 0; at < all.size(); ++at) {
            const auto &commands = all[at];
            const bool marked = !commands.test_id.empty() || !commands.not_run.empty();
            if (commands.lines.empty())
                found.push_back(where(commands) + ": a mark before no command line");
            else if (!marked)
                found.push_back(where(commands) + ": `" + commands.lines.front() +
                                "` is neither read by a test nor marked \"not run here\"");
            else if (!commands.not_run.empty())
                for (const auto &untrue : untrue_in(all, at, suite()))
                    found.push_back(where(commands) + ": its reason is untrue: " + untrue);
        }
    }
    return found;
}

// How the checker reads small documents, so that its own failures are seen.
struct MarkCase {
    std::string name;
    std::string file;  // README.md or a manual page
    std::string text;
    std::size_t faults;
};

void PrintTo(const MarkCase &mark_case, std::ostream *os) { *os << mark_case.name; }

class Marks : public testing::TestWithParam<MarkCase> {};

TEST_P(Marks, AreFoundAsAReaderSeesThem)
{
    const fs::path dir = binary_dir / "tests" / "docs" / "marks" / GetParam().name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / GetParam().file) << GetParam().text;
    const auto found = faults({dir / GetParam().file});
    std::ostringstream listed;
    for (const auto &fault : found)
        listed << fault << "\n";
    EXPECT_EQ(found.size(), GetParam().faults) << listed.str();
}

INSTANTIATE_TEST_SUITE_P(
    Checker, Marks,
    testing::Values(
        MarkCase{"unmarked_block", "README.md", "Run it:\n\n```sh\nramhog 64\n```\n", 1},
        MarkCase{"block_with_no_language", "README.md", "```\nramhog 64\n```\n", 1},
        MarkCase{"block_run_by_a_test", "README.md", "<!-- test: held -->\n```sh\nramhog 64\n```\n",
                 0},
        MarkCase{"block_not_run", "README.md",
                 "<!-- not run here: it holds\n512 MiB -->\n```sh\nramhog 512\n```\n", 0},
        MarkCase{"mark_cut_off_by_a_blank_line", "README.md",
                 "<!-- test: held -->\n\n```sh\nramhog 64\n```\n", 2},
        MarkCase{"text_block", "README.md", "```text\nusage: ramhog MEM_IN_MB\n```\n", 0},
        MarkCase{"unmarked_span_wrapped_across_lines", "README.md",
                 "See `man\nramhog` for the rest.\n", 1},
        MarkCase{"marked_paragraph", "README.md",
                 "<!-- not run here: no cluster -->\nThen `kubectl apply -f x.yaml`.\n", 0},
        MarkCase{"options_in_a_table", "README.md",
                 "| run | what |\n|---|---|\n| `ctest -L \"a\\|b\"` | both |\n", 1},
        MarkCase{"a_backtick_left_open", "README.md", "Run `man ramhog` or `\n", 1},
        MarkCase{"a_program_named_in_prose", "README.md",
                 "`ramhog 64` is charged 64 MiB; `memory.max` is the limit.\n", 0},
        // Every form of code block CommonMark has, wherever it stands.
        MarkCase{"indented_block", "README.md", "Run it:\n\n    ramhog 64\n", 1},
        MarkCase{"tilde_fence", "README.md", "~~~sh\nramhog 64\n~~~\n", 1},
        MarkCase{"block_in_a_list_item", "README.md", "- Run it:\n\n  ```sh\n  ramhog 64\n  ```\n",
                 1},
        MarkCase{"block_in_a_block_quote", "README.md", "> ```\n> ramhog 64\n> ```\n", 1},
        MarkCase{"span_in_a_heading", "README.md", "## Read `man ramhog`\n", 1},
        MarkCase{"marked_block_in_a_list_item", "README.md",
                 "- Run it:\n  <!-- test: held -->\n  ```sh\n  ramhog 64\n  ```\n", 0},
        MarkCase{"marked_list", "README.md",
                 "<!-- not run here: no cluster -->\n- `kubectl get pods`\n- `kubectl get nodes`\n",
                 0},
        // A reason names only what is there.
        MarkCase{"reason_naming_a_test", "README.md",
                 "<!-- not run here: signal_test runs it -->\n```sh\nkill $!\n```\n", 0},
        MarkCase{"reason_naming_no_test", "README.md",
                 "<!-- not run here: nosuch_check runs it -->\n```sh\nkill $!\n```\n", 1},
        MarkCase{"reason_naming_no_suite", "README.md",
                 "<!-- not run here: the gizmo suite runs it -->\n```sh\nkill $!\n```\n", 1},
        MarkCase{"reason_naming_no_file", "README.md",
                 "<!-- not run here: .ci/nothing runs it -->\n```sh\nkill $!\n```\n", 1},
        MarkCase{"reason_naming_a_readme_line", "README.md",
                 "<!-- not run here: the README's line (readme-load) runs it -->\n```sh\nkill $!\n```\n",
                 0},
        MarkCase{"reason_naming_a_readme_line_that_is_not", "README.md",
                 "<!-- not run here: the README's line (readme-nothing) runs it -->\n```sh\nkill "
                 "$!\n```\n",
                 1},
        MarkCase{"reason_naming_a_readme_line_without_its_id", "README.md",
                 "<!-- not run here: the README's line runs it -->\n```sh\nkill $!\n```\n", 1},
        MarkCase{"reason_naming_a_line_by_its_id", "README.md",
                 "<!-- not run here: the line (hog-into-docker) runs it -->\n```sh\nkill $!\n```\n",
                 0},
        MarkCase{"reason_naming_a_line_that_is_not", "README.md",
                 "<!-- not run here: the line (nothing-here) runs it -->\n```sh\nkill $!\n```\n",
                 1},
        MarkCase{"reason_naming_the_line_below", "README.md",
                 "<!-- not run here: the line below runs it -->\n```sh\nkill $!\n```\n\n"
                 "<!-- test: held -->\n```sh\nkill %1\n```\n",
                 0},
        MarkCase{"reason_naming_no_line_below", "README.md",
                 "<!-- not run here: the line below runs it -->\n```sh\nkill $!\n```\n", 1},
        MarkCase{"example_outside_examples", "hog.1", ".SH DESCRIPTION\n.EX\nramhog 64\n.EE\n", 1},
        MarkCase{"no_fill_block", "hog.1", ".SH EXAMPLES\n.nf\nramhog 64\n.fi\n", 1},
        MarkCase{"unmarked_example", "hog.1",
                 ".SH EXAMPLES\n.EX\nramhog \\-\\-help\n.EE\n.SH SEE ALSO\n", 1},
        MarkCase{"marked_example", "hog.1",
                 ".SH EXAMPLES\n.\\\" not run here: it holds\n.\\\" 1 GiB\n.EX\nramhog 1024\n.EE\n",
                 0}),
    [](const auto &tested) { return tested.param.name; });

// Every Markdown file of a tree and its manual pages, but none npm installed, none of git's and
// none in a build folder.
TEST(Documents, AreEveryMarkdownFileAndManualPage)
{
    const fs::path tree = binary_dir / "tests" / "docs" / "tree";
    fs::remove_all(tree);
    for (const auto &file : {"README.md", "deploy/x/README.md", "docs/a.md", "man/p.1", "man/q.8",
                             "man/notes.txt", "build/b.md", "build-arm64/c.md", ".git/d.md",
                             "deploy/check/node_modules/e/README.md"}) {
        fs::create_directories((tree / file).parent_path());
        std::ofstream(tree / file) << "text\n";
    }
    std::vector<std::string> found;
    for (const auto &document : doc_lines::documents(tree))
        found.push_back(fs::relative(document, tree).string());
    EXPECT_EQ(found, (std::vector<std::string>{"README.md", "deploy/x/README.md", "docs/a.md",
                                               "man/p.1", "man/q.8"}));
}

TEST(Documents, EveryCommandLineIsRunByATestOrMarkedAsNotRunHere)
{
    const auto found = faults(doc_lines::documents(source_dir));
    std::ostringstream listed;
    for (const auto &fault : found)
        listed << "  " << fault << "\n";
    EXPECT_TRUE(found.empty()) << listed.str();
}

// Every file but the documents that a test could read an ID from: none of the packages that
// npm installs.
std::vector<fs::path> readers()
{
    std::vector<fs::path> found;
    for (const auto &top : {"tests", "bench", "scripts", ".ci"})
        for (auto entry = fs::recursive_directory_iterator(source_dir / top);
             entry != fs::recursive_directory_iterator(); ++entry) {
            if (entry->path().filename() == "node_modules")
                entry.disable_recursion_pending();
            else if (entry->is_regular_file() &&
                     entry->path().parent_path().filename() != "fixtures")
                found.push_back(entry->path());
        }
    return found;
}

// A test's text with its comments taken out: each line from a "//" that ends C++ code or
// starts a line, and each line that starts with "#" in a script or a CMake file.
std::string without_comments(const std::string &text)
{
    std::istringstream lines(text);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        const auto first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line[first] == '#' &&
            line.compare(first, 8, "#include") != 0 && line.compare(first, 2, "#!") != 0)
            continue;
        if (const auto slashes = line.find("// "); slashes != std::string::npos &&
                                                    (slashes == first || line[slashes - 1] == ' '))
            line.erase(slashes);
        kept += line + "\n";
    }
    return kept;
}

// Whether the text hands the document reader this ID: as a quoted argument, after doc-lines on
// a command line, or as the mark a sed script looks for.
bool passed_to_the_reader(const std::string &text, const std::string &id)
{
    const std::string end = "([^-_A-Za-z0-9]|$)";
    const std::regex passed("\"" + id + "\"|(doc_lines\"|DOC_LINES\\}|DOC_LINES\"|doc-lines)"
                            "( --run)? " + id + end + "|test: " + id + " -->");
    return std::regex_search(text, passed);
}

TEST(Documents, EachTestIdIsUniqueAndATestReadsIt)
{
    std::map<std::string, std::string> ids;  // ID: where it is
    for (const auto &document : doc_lines::documents(source_dir))
        for (const auto &commands : doc_lines::commands_in(document))
            if (!commands.test_id.empty()) {
                const auto [at, added] = ids.emplace(commands.test_id, where(commands));
                EXPECT_TRUE(added) << commands.test_id << " marks both " << at->second
                                   << " and " << where(commands);
            }
    ASSERT_FALSE(ids.empty());

    std::string texts;
    for (const auto &file : readers())
        texts += without_comments(text::read_file(file)) + "\n";
    for (const auto &[id, at] : ids)
        EXPECT_TRUE(passed_to_the_reader(texts, id)) << at << ": no test reads \"" << id << "\"";
}

TEST(Documents, AnIdCountsAsReadOnlyWhereATestPassesItToTheReader)
{
    EXPECT_TRUE(passed_to_the_reader("doc_lines::command_lines(dir, \"held\")", "held"));
    EXPECT_TRUE(passed_to_the_reader("line=$(\"$doc_lines\" held)", "held"));
    EXPECT_TRUE(passed_to_the_reader("COMMAND ${DOC_LINES} --run held OUTPUT", "held"));
    EXPECT_TRUE(passed_to_the_reader("sed -n '/^<!-- test: held -->$/,/^$/p'", "held"));
    EXPECT_FALSE(passed_to_the_reader("\"held-over\"", "held"));
    EXPECT_FALSE(passed_to_the_reader("the README's held line", "held"));
    EXPECT_FALSE(passed_to_the_reader(without_comments("// runs \"held\"\nx = 1;\n"), "held"));
    EXPECT_FALSE(passed_to_the_reader(without_comments("  # \"$doc_lines\" held\n"), "held"));
}

// A line run with the shell in a folder laid out as a clone whose build/ is this build.
harness::Ending run_in(const fs::path &stage, const std::string &line,
                       const std::vector<std::string> &environment = {})
{
    harness::Options options;
    options.environment = environment;
    return harness::run("/bin/sh", {"sh", "-c", "cd \"$0\" && " + line, stage.string()}, 60s,
                        options);
}

fs::path stage_for(const std::string &name, const std::vector<std::string> &own = {})
{
    const fs::path stage = binary_dir / "tests" / "docs" / "stage" / name;
    doc_lines::make_stage(stage, source_dir, binary_dir, own);
    return stage;
}

// Each `ctest` line names labels that select tests of this build; `-N` lists them without
// running them.
TEST(Lines, EachCtestLineSelectsTests)
{
    const auto stage = stage_for("ctest");
    for (const auto &id :
         {"testing-labels", "testing-docs-label", "cgroup-v2-guests", "release-suite",
          "registry-release-suite"})
        for (const auto &line : doc_lines::command_lines(source_dir, id)) {
            if (line.rfind("ctest ", 0) != 0)
                continue;  // a table's other columns
            SCOPED_TRACE(line);
            // A line with no preset is run in the build folder, as the text around it says.
            const bool preset = line.find("--preset") != std::string::npos;
            const auto listed = run_in(preset ? stage : stage / "build", line + " -N");
            EXPECT_EQ(listed.exit_status, 0) << listed.err;
            std::smatch total;
            ASSERT_TRUE(std::regex_search(listed.out, total, std::regex("Total Tests: ([0-9]+)")))
                << listed.out;
            EXPECT_GT(std::stoi(total[1]), 0) << listed.out;
        }
}

// The manual pages as the documents show them: through man, from the file, and through groff.
TEST(Lines, ShowTheManualPages)
{
    if (harness::installed("man").empty())
        GTEST_SKIP() << "man is not installed (Debian: man-db)";
    const auto stage = stage_for("manual");
    // man looks for a page in a folder man1 of each folder of MANPATH.
    const fs::path man1 = stage / "manpath" / "man1";
    fs::create_directories(man1);
    for (const auto &page : {"ramhog.1.gz", "spinhog.1.gz"})
        fs::create_symlink(binary_dir / "man" / page, man1 / page);
    for (const auto &id : {"readme-man", "building-man"})
        for (const auto &line : doc_lines::command_lines(source_dir, id)) {
            SCOPED_TRACE(line);
            const auto shown = run_in(stage, line, {"MANPATH=" + (stage / "manpath").string(),
                                                    "MANPAGER=cat", "PAGER=cat"});
            EXPECT_EQ(shown.exit_status, 0) << shown.err;
            // The page's header, which formatting leaves as plain text.
            const bool a_page = shown.out.find("RAMHOG(1)") != std::string::npos ||
                                shown.out.find("SPINHOG(1)") != std::string::npos;
            EXPECT_TRUE(a_page) << shown.out;
        }
}

// The machine table as scripts ask for it: a line per machine, this one among them.
TEST(Lines, TheMachineTableHasThisMachinesRow)
{
    const auto line = doc_lines::command_lines(source_dir, "building-machine-table").at(0);
    const auto table = run_in(stage_for("table"), line);
    EXPECT_EQ(table.exit_status, 0) << table.err;
    EXPECT_TRUE(std::regex_search(
        table.out, std::regex("(^|\n)" HOGS_DEB_ARCH " [^ \n]+-linux-gnu[^ \n]* qemu-[^ \n]+-static\n")))
        << table.out;
}

// The figures drawn from the samples the benchmark stored, into a docs/ of the test's own.
TEST(Lines, DrawTheBenchmarksFigures)
{
    if (harness::installed("gnuplot").empty())
        GTEST_SKIP() << "gnuplot is not installed (Debian: gnuplot-nox)";
    const auto stage = stage_for("figures", {"docs"});
    fs::create_directory(stage / "docs");
    for (const auto &samples : {"duty.csv", "fill.csv"})
        fs::copy_file(source_dir / "docs" / samples, stage / "docs" / samples);
    for (const auto &line : doc_lines::command_lines(source_dir, "benchmark-figures")) {
        const auto drawn = run_in(stage, line);
        EXPECT_EQ(drawn.exit_status, 0) << line << "\n" << drawn.err;
    }
    for (const auto &figure : {"duty.svg", "fill.svg"}) {
        const auto svg = text::read_file(stage / "docs" / figure);
        EXPECT_NE(svg.find("<svg"), std::string::npos) << figure << " was not drawn";
    }
}

}  // namespace
