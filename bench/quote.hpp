// What the README says of a stored run, made from the run's JSON alone: its benchmark table and
// every sentence that sums up rows, each with how many runs it rests on. A document holds each
// passage between two markers, and the passage is made again whole, so that a figure typed by
// hand, or one left behind by a new run, differs:
//   <!-- quoted from the benchmark: NAME -->
//   ...
//   <!-- end of quote -->
#pragma once

#include <map>
#include <string>

#include "results.hpp"

namespace bench {

// Every passage, by its name, as it stands between its markers, each line ended.
std::map<std::string, std::string> quotes(const Json &data);

// The document with each passage between markers made again from the data. Refuses a marker
// for no passage, or one without its end, with a Failure.
std::string requoted(const std::string &document, const Json &data);

}  // namespace bench
