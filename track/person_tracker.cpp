#include "person_tracker.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "appearance.h"
#include "assignment.h"

namespace track {

namespace {

// Weight of a new sighting in a tracklet's velocity and look.
constexpr double kVelocityGain = 0.4;
constexpr double kLookGain = 0.2;

double sizeOf(const Box& b) { return std::sqrt(std::max(0.0, b.w) * std::max(0.0, b.h)); }

}  // namespace

struct PersonTracker::Tracklet {
  int64_t id = 0;
  Box box;                       // last sighting
  double vx = 0, vy = 0;         // centre's velocity, pixels a frame
  int64_t lastFrame = 0;
  int64_t sightings = 0;
  std::optional<int64_t> faceTrace;  // the last face trace shown
  std::vector<float> look;

  Box predicted(int64_t frame) const {
    const double dt = static_cast<double>(frame - lastFrame);
    return Box{box.x + vx * dt, box.y + vy * dt, box.w, box.h};
  }

  void see(int64_t frame, const BodySighting& s, double leastLikenessToLearn) {
    const double dt = static_cast<double>(std::max<int64_t>(1, frame - lastFrame));
    const facepose::Point was = box.centre(), now = s.body.centre();
    const double ox = (now.x - was.x) / dt, oy = (now.y - was.y) / dt;
    // The second sighting gives the velocity outright; later ones smooth it.
    const double gain = sightings == 1 ? 1.0 : kVelocityGain;
    vx += gain * (ox - vx);
    vy += gain * (oy - vy);
    box = s.body;
    lastFrame = frame;
    ++sightings;
    if (s.faceTrace) faceTrace = s.faceTrace;
    if (look.empty() || s.appearance.size() != look.size()) {
      if (!s.appearance.empty()) look = s.appearance;
    } else if (likeness(look, s.appearance) >= leastLikenessToLearn) {
      // Part by part: one that either lacks is taken from the other. Only
      // the histograms that likeness() reads: returns are linked on the
      // tracklets' sightings (TrackletLog), not on this look.
      for (int histogram = 0; histogram < kParts; ++histogram) {
        const HistogramSpan span = histogramSpan(histogram);
        const size_t from = static_cast<size_t>(span.start), to = from + static_cast<size_t>(span.bins);
        const bool have = std::any_of(look.begin() + from, look.begin() + to, [](float v) { return v != 0; });
        const bool seen = std::any_of(s.appearance.begin() + from, s.appearance.begin() + to, [](float v) { return v != 0; });
        for (size_t i = from; i < to && seen; ++i)
          look[i] = have ? static_cast<float>(look[i] + kLookGain * (s.appearance[i] - look[i])) : s.appearance[i];
      }
      normaliseParts(look);
    }
  }
};

PersonTracker::PersonTracker(const PersonTrackerOptions& options) : options_(options) {}
PersonTracker::~PersonTracker() = default;

bool PersonTracker::lasted(int64_t faceTrace, int64_t frame) const {
  const auto first = traceFirstSeen_.find(faceTrace);
  return first != traceFirstSeen_.end() && frame - first->second >= options_.lastingTraceFrames;
}

std::vector<int64_t> PersonTracker::update(int64_t frame, const std::vector<BodySighting>& bodies) {
  for (const BodySighting& s : bodies)
    if (s.faceTrace) traceFirstSeen_.try_emplace(*s.faceTrace, frame);
  // Tracklets unseen for too long end before they can take a body.
  tracklets_.erase(std::remove_if(tracklets_.begin(), tracklets_.end(),
                                  [&](const Tracklet& t) { return frame - t.lastFrame > options_.maxMissed; }),
                   tracklets_.end());

  std::vector<std::vector<double>> score(bodies.size(), std::vector<double>(tracklets_.size(), 0.0));
  for (size_t t = 0; t < tracklets_.size(); ++t) {
    const Tracklet& tr = tracklets_[t];
    const Box predicted = tr.predicted(frame);
    const double size = sizeOf(predicted);
    const double elapsed = static_cast<double>(std::max<int64_t>(1, frame - tr.lastFrame));
    // The gate grows with the time unseen, up to a limit: a tracklet lost
    // for a second must not reach across the frame.
    const double gate = std::min(options_.gatePerFrame * elapsed, options_.maxGate) * size;
    for (size_t b = 0; b < bodies.size(); ++b) {
      const BodySighting& s = bodies[b];
      const double overlap = facepose::iou(s.body, predicted);
      double near = 0;
      const double ratio = size > 0 ? sizeOf(s.body) / size : 0;
      if (gate > 0 && ratio > 0.5 && ratio < 2.0) {
        const facepose::Point p = predicted.centre(), c = s.body.centre();
        near = std::max(0.0, 1.0 - std::hypot(c.x - p.x, c.y - p.y) / gate);
      }
      double motion = std::max(overlap >= options_.matchIou ? overlap : 0.0, near);
      if (motion <= 0) continue;
      const bool sameFace = s.faceTrace && tr.faceTrace && *s.faceTrace == *tr.faceTrace;
      // Unknown (a torso cut by the frame's edge): neither for nor against.
      double look = options_.unknownLikeness;
      if (!tr.look.empty() && !s.appearance.empty()) {
        look = likeness(tr.look, s.appearance);
        // The same face overrules clothes that seem to differ (a pose that
        // lost its hips, a change of light).
        const double least = elapsed > options_.shortGapFrames ? options_.leastLikenessAfterGap : options_.leastLikeness;
        if (sameFace) look = std::max(look, least);
        if (look < least) continue;
      }
      double value = motion * look * look;
      // The same face trace is strong evidence. Another is evidence against
      // only when both traces have lasted: a face moving fast or seen
      // again starts trace after trace.
      if (sameFace)
        value += options_.faceTraceBonus;
      else if (s.faceTrace && tr.faceTrace && lasted(*s.faceTrace, frame) && lasted(*tr.faceTrace, frame))
        value *= options_.otherFaceTraceFactor;
      score[b][t] = value;
    }
  }
  const std::vector<int> chosen = assignBest(score, 1e-6);

  std::vector<int64_t> ids(bodies.size());
  // Update after all scores are taken: the predictions above are the frame's.
  for (size_t b = 0; b < bodies.size(); ++b) {
    if (chosen[b] < 0) continue;
    Tracklet& tr = tracklets_[static_cast<size_t>(chosen[b])];
    tr.see(frame, bodies[b], options_.leastLikenessToLearn);
    ids[b] = tr.id;
  }
  for (size_t b = 0; b < bodies.size(); ++b) {
    if (chosen[b] >= 0) continue;
    Tracklet tr;
    tr.id = nextId_++;
    tr.box = bodies[b].body;
    tr.lastFrame = frame;
    tr.sightings = 1;
    tr.faceTrace = bodies[b].faceTrace;
    tr.look = bodies[b].appearance;
    tracklets_.push_back(std::move(tr));
    ids[b] = tracklets_.back().id;
  }
  return ids;
}

// --- linking ---------------------------------------------------------------

void TrackletLog::add(int64_t frame, int64_t tracklet, const BodySighting& body) {
  auto [it, fresh] = entries_.try_emplace(tracklet);
  TrackletSummary& s = it->second.summary;
  if (fresh) {
    s.id = tracklet;
    s.firstFrame = frame;
  }
  s.lastFrame = frame;
  ++s.sightings;
  if (s.frames.empty() || s.frames.back() != frame) s.frames.push_back(frame);
  if (body.faceTrace) {
    auto at = std::lower_bound(s.faceTraces.begin(), s.faceTraces.end(), *body.faceTrace);
    if (at == s.faceTraces.end() || *at != *body.faceTrace) s.faceTraces.insert(at, *body.faceTrace);
  }
  if (!body.appearance.empty()) {
    std::vector<double>& sum = it->second.sum;
    if (sum.empty()) sum.assign(body.appearance.size(), 0.0);
    if (sum.size() == body.appearance.size()) {
      for (size_t i = 0; i < sum.size(); ++i) sum[i] += body.appearance[i];
      ++it->second.measured;
    }
  }
}

std::vector<TrackletSummary> TrackletLog::summaries() const {
  std::vector<TrackletSummary> out;
  for (const auto& [id, e] : entries_) {
    TrackletSummary s = e.summary;
    if (e.measured > 0) {
      s.appearance.assign(e.sum.begin(), e.sum.end());
      normaliseParts(s.appearance);
    }
    out.push_back(std::move(s));
  }
  return out;
}

namespace {

// A person as linking builds it: its tracklets' spans and their looks.
struct Group {
  std::vector<int64_t> frames;  // ascending
  int64_t first = 0, last = 0, sightings = 0;
  std::vector<double> lookSum;  // signatures summed by sightings
  std::vector<float> look;      // lookSum normalised, kept with it
  int64_t parent = -1;          // merged into another group

  void updateLook() {
    look.assign(lookSum.begin(), lookSum.end());
    normaliseParts(look);
  }

  // Frames both are seen in.
  int64_t shared(const Group& o) const {
    if (o.first > last || first > o.last) return 0;
    int64_t n = 0;
    for (size_t i = 0, j = 0; i < frames.size() && j < o.frames.size();) {
      if (frames[i] == o.frames[j]) ++n, ++i, ++j;
      else if (frames[i] < o.frames[j]) ++i;
      else ++j;
    }
    return n;
  }
  void absorb(Group& o) {
    std::vector<int64_t> both;
    std::set_union(frames.begin(), frames.end(), o.frames.begin(), o.frames.end(), std::back_inserter(both));
    frames = std::move(both);
    first = std::min(first, o.first);
    last = std::max(last, o.last);
    sightings += o.sightings;
    if (lookSum.empty()) lookSum = o.lookSum;
    else if (o.lookSum.size() == lookSum.size())
      for (size_t i = 0; i < lookSum.size(); ++i) lookSum[i] += o.lookSum[i];
    updateLook();
  }
};

}  // namespace

std::map<int64_t, int64_t> linkTracklets(std::vector<TrackletSummary> tracklets, const LinkOptions& options) {
  std::sort(tracklets.begin(), tracklets.end(), [](const TrackletSummary& a, const TrackletSummary& b) {
    return a.firstFrame != b.firstFrame ? a.firstFrame < b.firstFrame : a.id < b.id;
  });
  const size_t n = tracklets.size();
  std::vector<Group> groups(n);
  for (size_t i = 0; i < n; ++i) {
    const TrackletSummary& t = tracklets[i];
    Group& g = groups[i];
    g.frames = t.frames.empty() ? std::vector<int64_t>{t.firstFrame, t.lastFrame} : t.frames;
    g.first = t.firstFrame;
    g.last = t.lastFrame;
    g.sightings = t.sightings;
    for (float x : t.appearance) g.lookSum.push_back(static_cast<double>(x) * static_cast<double>(t.sightings));
    g.updateLook();
  }
  auto root = [&](size_t i) {
    while (groups[i].parent >= 0) i = static_cast<size_t>(groups[i].parent);
    return i;
  };
  auto merge = [&](size_t into, size_t from) {
    groups[into].absorb(groups[from]);
    groups[from].parent = static_cast<int64_t>(into);
  };

  // The same face trace: the face tracker held the person where the body
  // tracklet broke.
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j) {
      const auto& a = tracklets[i].faceTraces;
      const auto& b = tracklets[j].faceTraces;
      std::vector<int64_t> shared;
      std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(shared));
      if (shared.empty()) continue;
      const size_t ri = root(i), rj = root(j);
      if (ri == rj) continue;
      // A few frames in common are a second pose found on the same body.
      const auto fewer = std::min(groups[ri].frames.size(), groups[rj].frames.size());
      if (static_cast<double>(groups[ri].shared(groups[rj])) <= options.sharedFramesAllowed * static_cast<double>(fewer))
        merge(std::min(ri, rj), std::max(ri, rj));
    }

  // Returns: in the order they start, each person may continue one last seen
  // before it began.
  for (size_t j = 0; j < n; ++j) {
    if (groups[j].parent >= 0 || groups[j].sightings < options.leastSightings || groups[j].lookSum.empty()) continue;
    const std::vector<float>& look = groups[j].look;
    double best = -1, second = -1;
    size_t bestAt = n;
    for (size_t i = 0; i < j; ++i) {
      const Group& g = groups[i];
      if (g.parent >= 0 || g.last >= groups[j].first || g.sightings < options.leastSightings || g.lookSum.empty())
        continue;
      if (options.maxGapFrames > 0 && groups[j].first - g.last > options.maxGapFrames) continue;
      const double l = returnLikeness(look, g.look);
      if (l > best) {
        second = best;
        best = l;
        bestAt = i;
      } else if (l > second) {
        second = l;
      }
    }
    if (bestAt < n && best >= options.leastLikeness && best - second >= options.leastMargin) merge(bestAt, j);
  }

  // Persons numbered in the order they first appear.
  std::map<int64_t, int64_t> out;
  std::map<size_t, int64_t> numbers;
  for (size_t i = 0; i < n; ++i) {
    const size_t r = root(i);
    auto [it, fresh] = numbers.try_emplace(r, static_cast<int64_t>(numbers.size()) + 1);
    out[tracklets[i].id] = it->second;
  }
  return out;
}

}  // namespace track
