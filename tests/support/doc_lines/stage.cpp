/*
 * Fills the folder with symbolic links, not copies, so a write through one reaches the real
 * sources or build.
 */
#include "stage.hpp"

#include <algorithm>

namespace doc_lines {

namespace fs = std::filesystem;

void make_stage(const fs::path &stage, const fs::path &source_dir, const fs::path &build_dir,
                const std::vector<std::string> &own)
{
    // Deletes the old links themselves, not what they point to.
    fs::remove_all(stage);
    fs::create_directories(stage);
    for (const auto &entry : fs::directory_iterator(source_dir)) {
        const std::string name = entry.path().filename();
        // Leaves the name `build` free, since the last link throws if it is taken.
        if (name == ".git" || name.starts_with("build") ||
            std::find(own.begin(), own.end(), name) != own.end())
            continue;
        fs::create_symlink(entry.path(), stage / name);
    }
    fs::create_directory_symlink(build_dir, stage / "build");
}

}  // namespace doc_lines
