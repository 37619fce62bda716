// Gives a test the command lines a document marks with an ID, so that the document is the
// text the test runs: prints them, or runs them one after another with the shell, as written,
// in a folder that looks like a clone whose build/ is this build.
//   doc-lines ID
//   doc-lines --run ID
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "reader.hpp"
#include "stage.hpp"

int main(int argc, char **argv)
{
    const bool run = argc == 3 && std::strcmp(argv[1], "--run") == 0;
    if (argc != 2 && !run) {
        std::fprintf(stderr, "usage: doc-lines [--run] ID\n");
        return 2;
    }
    try {
        const auto lines = doc_lines::command_lines(SOURCE_DIR, argv[argc - 1]);
        if (!run) {
            for (const auto &line : lines)
                std::printf("%s\n", line.c_str());
            return 0;
        }
        const std::string stage = std::string(BINARY_DIR) + "/stage/" + argv[2];
        doc_lines::make_stage(stage, SOURCE_DIR, BINARY_DIR);
        for (const auto &line : lines) {
            std::fprintf(stderr, "$ %s\n", line.c_str());
            const pid_t child = fork();
            if (child == 0) {
                if (chdir(stage.c_str()) == 0)
                    execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char *>(nullptr));
                _exit(127);
            }
            int status = 0;
            waitpid(child, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                std::fprintf(stderr, "doc-lines: `%s` failed\n", line.c_str());
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "doc-lines: %s\n", error.what());
        return 2;
    }
    return 0;
}
