// Where the runner, and a suite that runs a document's lines itself, runs them as written: a
// folder laid out as a clone whose build/ is the build under test.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace doc_lines {

// Each entry of the sources linked in, except those `own` names, which are left to the caller.
// Made afresh each time.
void make_stage(const std::filesystem::path &stage, const std::filesystem::path &source_dir,
                const std::filesystem::path &build_dir, const std::vector<std::string> &own = {});

}  // namespace doc_lines
