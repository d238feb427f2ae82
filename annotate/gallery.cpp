/*
 * Chooses which frames are worth showing as pictures and says why. Every frame is scored for four
 * kinds of trouble, each kind ranks its own frames, and places are handed out in two rounds so
 * that one common kind cannot crowd out the others. The picks come back in frame order, identified
 * by position in results.frames and not by video frame number.
 */
#include "gallery.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace annotate {
namespace {

std::string plural(size_t n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

std::string pixels(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f px", v);
  return buf;
}

// One kind of trouble: its score in each frame (0: none) and its words.
struct Kind {
  // Both vectors run parallel to results.frames; a score above 0 goes with a filled reason.
  std::vector<double> score;
  std::vector<std::string> reason;
};

}  // namespace

std::vector<GalleryPick> pickGalleryFrames(const Results& results, size_t count) {
  const std::vector<FrameMarks>& frames = results.frames;
  const bool regions = results.kind == ResultsKind::RegionScan;
  std::vector<Kind> kinds(4);
  for (Kind& k : kinds) {
    k.score.assign(frames.size(), 0);
    k.reason.resize(frames.size());
  }
  for (size_t i = 0; i < frames.size(); ++i) {
    const FrameMarks& f = frames[i];
    // For regionscan it is all or nothing: with no region pose all the frame's faces count, with
    // one or more none do.
    const size_t loneFaces = regions ? (f.regionPoses.empty() ? f.faces.size() : 0) : f.faces.size() - f.pairs.size();
    const size_t lonePoses = regions ? 0 : f.poses.size() - f.pairs.size();
    if (loneFaces > 0) {
      kinds[0].score[i] = static_cast<double>(loneFaces);
      kinds[0].reason[i] = plural(loneFaces, "face", "faces") + (regions ? " and no pose in the region" : " without a pose");
    }
    if (lonePoses > 0) {
      kinds[1].score[i] = static_cast<double>(lonePoses);
      kinds[1].reason[i] = plural(lonePoses, "pose", "poses") + " without a face";
    }
    double farthest = 0;
    for (const auto& p : f.pairs) farthest = std::max(farthest, p.distance);
    if (farthest > kFarPair) {
      kinds[2].score[i] = farthest;
      kinds[2].reason[i] = "a face " + pixels(farthest) + " from its pose's nose";
    }
    // The comparison is with the previous entry of the results, whose frame number may not be the
    // one just before, so the reason names it.
    if (i > 0) {
      const FrameMarks& b = frames[i - 1];
      // The sizes are unsigned, so they become doubles before subtracting. Faces 2 to 0 and poses
      // 1 to 2 score 3.
      const double change = std::fabs(static_cast<double>(f.faces.size()) - static_cast<double>(b.faces.size())) +
                            std::fabs(static_cast<double>(f.poses.size()) - static_cast<double>(b.poses.size()));
      if (change > 0) {
        kinds[3].score[i] = change;
        std::string what;
        if (f.faces.size() != b.faces.size())
          what = "faces " + std::to_string(b.faces.size()) + " to " + std::to_string(f.faces.size());
        if (f.poses.size() != b.poses.size())
          what += (what.empty() ? "" : ", ") + std::string("poses ") + std::to_string(b.poses.size()) + " to " +
                  std::to_string(f.poses.size());
        kinds[3].reason[i] = what + " from frame " + std::to_string(b.frame);
      }
    }
  }

  // Each kind's frames, worst first (the earlier frame on a tie).
  std::vector<std::vector<size_t>> ranked(kinds.size());
  for (size_t k = 0; k < kinds.size(); ++k) {
    for (size_t i = 0; i < frames.size(); ++i)
      if (kinds[k].score[i] > 0) ranked[k].push_back(i);
    std::stable_sort(ranked[k].begin(), ranked[k].end(),
                     [&](size_t a, size_t b) { return kinds[k].score[a] > kinds[k].score[b]; });
  }
  // Used as an ordered set: the keys refuse duplicates and give the final frame order.
  std::map<size_t, bool> chosen;
  std::vector<size_t> next(kinds.size(), 0);
  // Frames already chosen by another kind are passed over without using up the quota. next[k]
  // survives between calls, so the second round resumes where the first stopped.
  auto take = [&](size_t k, size_t most) {
    for (size_t taken = 0; taken < most && chosen.size() < count && next[k] < ranked[k].size(); ++next[k])
      if (chosen.emplace(ranked[k][next[k]], true).second) ++taken;
  };
  // Rounded up: 12 places over 4 kinds give 3 each; 10 also give 3, leaving the last kind 1 if the
  // others fill theirs.
  const size_t share = (count + kinds.size() - 1) / kinds.size();
  for (size_t k = 0; k < kinds.size(); ++k) take(k, share);
  // Places still free go to the kinds in order, the first kind taking as many as it can.
  for (size_t k = 0; k < kinds.size(); ++k) take(k, count);

  std::vector<GalleryPick> out;
  for (const auto& [index, _] : chosen) {
    GalleryPick pick{index, {}};
    // The reason joins every kind that scored here, not just the one that won the place.
    for (const Kind& k : kinds)
      if (k.score[index] > 0) pick.reason += (pick.reason.empty() ? "" : "; ") + k.reason[index];
    out.push_back(std::move(pick));
  }
  return out;
}

}  // namespace annotate
