// What the documents say of a stored run, made from the run's model and a Markdown template of
// the sentences (bench/quotes.md): the template holds the words, and this gives it only the
// named values and the choices the rows make. A document holds each passage between two
// markers, and the passage is made again whole, so that a figure typed by hand, or one left
// behind by a new run, differs:
//   <!-- quoted from the benchmark: NAME -->
//   ...
//   <!-- end of quote -->
#pragma once

#include <map>
#include <string>

#include "model.hpp"

namespace bench {

// Every passage of the template, by its name, as it stands between its markers, each line
// ended. Refuses a template that names a value or a choice the run does not give.
std::map<std::string, std::string> quotes(const Results &results, const std::string &words);
// The same from the template that hogbench was built with.
std::map<std::string, std::string> quotes(const Results &results);

// The document with each passage between markers made again. Refuses a marker for no passage,
// or one without its end, with a Failure.
std::string requoted(const std::string &document, const Results &results);

}  // namespace bench
