// What a run measured, as data: every run of every program, the machine and the peers, kept as
// JSON beside the Markdown report, so that what the report and the README quote can be checked
// against it and each run's circumstances read again.
#pragma once

#include <nlohmann/json.hpp>

namespace bench {

// In the order things were added, so that the file reads as the report does.
using Json = nlohmann::ordered_json;

}  // namespace bench
