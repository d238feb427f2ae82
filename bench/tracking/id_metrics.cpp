/*
 * Scores a tracker's ids against true people in two stages. Boxes are first paired frame by frame
 * through an overlap table and the assignment solver; the caller turns those index pairs into
 * person and id numbers. One pass over the frames then counts switches, returns and links from
 * last-seen and last-matched state, so frames must come in ascending order. The match counts
 * gathered on the way feed a second, clip-wide assignment for IDF1.
 */
#include "id_metrics.h"

#include <set>

#include "assignment.h"

namespace facepose::bench {

std::vector<std::pair<size_t, size_t>> matchBoxes(const std::vector<Box>& truth, const std::vector<Box>& tracked,
                                                  double leastIou) {
  std::vector<std::vector<double>> overlap(truth.size(), std::vector<double>(tracked.size()));
  for (size_t t = 0; t < truth.size(); ++t)
    for (size_t k = 0; k < tracked.size(); ++k) overlap[t][k] = iou(truth[t], tracked[k]);
  const std::vector<int> chosen = track::assignBest(overlap, leastIou);
  std::vector<std::pair<size_t, size_t>> out;
  // A negative choice means the true box got no partner, so it yields no pair.
  for (size_t t = 0; t < truth.size(); ++t)
    if (chosen[t] >= 0) out.emplace_back(t, static_cast<size_t>(chosen[t]));
  return out;
}

IdScores scoreIds(const std::vector<FrameIds>& frames, int64_t returnGap) {
  IdScores s;
  std::map<int64_t, std::map<int64_t, int64_t>> together;  // truth -> id -> frames matched
  std::map<int64_t, std::pair<int64_t, int64_t>> lastOfTruth;  // truth -> (frame, id) last matched
  std::map<int64_t, int64_t> lastOfId;                         // id -> truth last matched
  std::map<int64_t, int64_t> lastSeenTruth, lastSeenId;        // last frame in view / reported
  std::set<int64_t> truthBack, idBack;  // back after a gap, not matched since
  for (const FrameIds& f : frames) {
    s.truthFrames += static_cast<int64_t>(f.truth.size());
    s.trackedFrames += static_cast<int64_t>(f.tracked.size());
    for (const int64_t truth : f.truth) {
      const auto seen = lastSeenTruth.find(truth);
      // Strictly greater, so returnGap whole frames must lie between: with 20, last seen at 10 and
      // again at 31 counts, at 30 does not. The flag waits until a match, which may come frames
      // later.
      if (seen != lastSeenTruth.end() && f.frame - seen->second > returnGap) truthBack.insert(truth);
      lastSeenTruth[truth] = f.frame;
    }
    for (const int64_t id : f.tracked) {
      const auto seen = lastSeenId.find(id);
      if (seen != lastSeenId.end() && f.frame - seen->second > returnGap) idBack.insert(id);
      lastSeenId[id] = f.frame;
    }
    s.matchedFrames += static_cast<int64_t>(f.matches.size());
    for (const auto& [truth, id] : f.matches) {
      ++together[truth][id];
      const auto last = lastOfTruth.find(truth);
      if (last != lastOfTruth.end() && last->second.second != id) ++s.switches;
      // Erasing comes first so the flag is used up even when there is no earlier match to compare
      // with. A return under a new id also counts as a switch above.
      if (truthBack.erase(truth) && last != lastOfTruth.end()) {
        ++s.returns;
        if (last->second.second == id) ++s.returnsRight;
      }
      // Overwrites what `last` points to, so the comparisons above must come first.
      lastOfTruth[truth] = {f.frame, id};
      const auto before = lastOfId.find(id);
      if (idBack.erase(id) && before != lastOfId.end()) {
        ++s.links;
        if (before->second == truth) ++s.linksRight;
      }
      lastOfId[id] = truth;
    }
  }

  // The best one-to-one mapping of ids to true people over the clip.
  std::vector<int64_t> truths, ids;
  std::set<int64_t> idSet;
  for (const auto& [truth, byId] : together) {
    truths.push_back(truth);
    s.idsPerTruth[truth] = static_cast<int64_t>(byId.size());
    for (const auto& [id, n] : byId) idSet.insert(id);
  }
  ids.assign(idSet.begin(), idSet.end());
  std::vector<std::vector<double>> score(truths.size(), std::vector<double>(ids.size(), 0.0));
  for (size_t t = 0; t < truths.size(); ++t)
    for (size_t k = 0; k < ids.size(); ++k) {
      const auto& byId = together[truths[t]];
      const auto it = byId.find(ids[k]);
      if (it != byId.end()) score[t][k] = static_cast<double>(it->second);
    }
  // The floor of 1.0 keeps out pairs that never matched, whose score is 0.
  const std::vector<int> chosen = track::assignBest(score, 1.0);
  for (size_t t = 0; t < truths.size(); ++t)
    if (chosen[t] >= 0) s.idtp += static_cast<int64_t>(score[t][static_cast<size_t>(chosen[t])]);
  const int64_t all = s.truthFrames + s.trackedFrames;
  // Ten true and ten tracked person-frames, with one person matched to id 5 for 6 frames and id 7
  // for 4, give idtp 6 and 12 / 20 = 0.6.
  s.idf1 = all > 0 ? 2.0 * static_cast<double>(s.idtp) / static_cast<double>(all) : 0;
  return s;
}

}  // namespace facepose::bench
