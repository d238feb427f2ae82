// The greedy matching and the distance statistics that run and idjoin share.
#include "matching.h"

#include <gtest/gtest.h>

#include <cmath>

namespace facepose {
namespace {

constexpr double kNone = -1;  // in a distance table: the pair cannot be matched

// Runs greedyNearestFirst over a table: rows are choosers, columns candidates.
std::vector<GreedyPick> pick(const std::vector<std::vector<double>>& table, double limit) {
  const size_t candidates = table.empty() ? 0 : table[0].size();
  return greedyNearestFirst(table.size(), candidates, limit, [&](size_t c, size_t k) -> std::optional<double> {
    if (table[c][k] == kNone) return std::nullopt;
    return table[c][k];
  });
}

TEST(GreedyNearestFirst, Rules) {
  struct Case {
    const char* what;
    std::vector<std::vector<double>> table;
    double limit;
    std::vector<std::optional<size_t>> taken;
    std::vector<double> nearest;
  } cases[] = {
      {"the first chooser takes its nearest; the second the nearest left", {{80, 10}, {10, 5}}, 500,
       {1, 0}, {10, 10}},
      {"earlier choosers go first even when a later one is nearer", {{80}, {10}}, 500, {0, std::nullopt},
       {80, INFINITY}},
      {"equal distances: the earlier candidate", {{7, 7}}, 500, {0}, {7}},
      {"the limit is strict, and a refused candidate stays free", {{50, 60}, {49.9, 70}}, 50,
       {std::nullopt, 0}, {50, 49.9}},
      {"a pair that cannot be matched is not a candidate", {{kNone, 30}}, 500, {1}, {30}},
      {"nothing to choose from: no pick, infinite distance", {{kNone, kNone}}, 500, {std::nullopt}, {INFINITY}},
      {"more choosers than candidates", {{1}, {2}, {3}}, 500, {0, std::nullopt, std::nullopt},
       {1, INFINITY, INFINITY}},
  };
  for (const Case& c : cases) {
    const auto picks = pick(c.table, c.limit);
    ASSERT_EQ(picks.size(), c.taken.size()) << c.what;
    for (size_t i = 0; i < picks.size(); ++i) {
      EXPECT_EQ(picks[i].candidate, c.taken[i]) << c.what << ", chooser " << i;
      EXPECT_EQ(picks[i].nearest, c.nearest[i]) << c.what << ", chooser " << i;
    }
  }
  EXPECT_TRUE(pick({}, 500).empty());
}

TEST(MeanAndMedian, SortedSumAndUpperMedian) {
  struct Case {
    std::vector<double> values;
    double mean, median;
  } cases[] = {
      {{}, 0, 0}, {{12.5}, 12.5, 12.5}, {{40, 10, 30, 20}, 25, 30}, {{10, 40}, 25, 40}, {{30, 10, 20}, 20, 20},
  };
  for (const Case& c : cases) {
    const MeanAndMedian m = meanAndMedian(c.values);
    EXPECT_EQ(m.mean, c.mean);
    EXPECT_EQ(m.median, c.median);
  }
  // Added from the smallest up: 1e16 + 1 + 1 loses both ones in list order,
  // keeps them from the smallest.
  EXPECT_EQ(meanAndMedian({1e16, 1, 1}).mean, (2.0 + 1e16) / 3);
}

}  // namespace
}  // namespace facepose
