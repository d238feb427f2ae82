// The report's figures in plain words: what run (or regionscan) reports,
// under readable names with units and a one-line definition each; rates as
// percentages with one decimal, "n/a" where nothing could be counted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "results_file.h"

namespace annotate {

struct Figure {
  std::string name;
  std::string value;
  std::string definition;
  bool lead = false;  // one of the figures that say most: shown first, marked
};

// part of whole as "12.5 %"; "n/a" when whole is 0.
std::string share(int64_t part, int64_t whole);

// run: faces without a pose and poses without a face first, then the
// report's figures (the summary of result.json). regionscan: the counts of
// its frames.
std::vector<Figure> figuresOf(const Results& results);

}  // namespace annotate
