// Following people where the truth is known by construction.
//
// The labelled people of tests/data/labelled (AI Challenger, MPII, JHMDB,
// Human-Art) are cut out of their photos along their labelled skeleton and
// moved over a plain room at 10 frames a second, 960x540, each about 300 px
// tall. Their true boxes (the labelled joints and head, moved with them)
// are known in every frame. People kept are those the detectors find alone
// on the room (a pose over the true box), so that the figures are about
// following people, not finding them.
//
// Clips, each scripted from the pool of people in turn:
//   Crossing   two people walk towards each other and pass, one in front.
//   Fast       one person walks across and back at 0.5, 0.75 or 1 face
//              width a frame, past a second who stands.
//   TurnAway   two people walk slowly; each one's face is covered (the
//              back of a head) for 3 s while the body stays.
//   Return     three people; two of them leave the view and come back
//              after 2 to 5 s, while the others stay.
//   ReturnInOtherLight  the Return clips with the two who leave coming back
//              darker or brighter (their colours times 0.75 or 1.3: into
//              shade or sun), as real footage changes light; not in All,
//              whose four kinds have the same light all through.
//
// Each clip runs through track's own frame loop (trackFrames: the
// programs' detectors, face and body trackers, linking) and people.json's
// records. Tracked people are matched to the true ones in each frame by
// box overlap (IoU >= 0.3, one to one); id_metrics.h gives the figures.
// Counters, per kind and for all clips: idf1, switches_per_100 (true
// person-frames), ids_per_person (mean; _max), returns_right (share of the
// returns after >= 2 s that got their old id), links_right (share of the
// ids seen again after >= 2 s that are on the same person).
// Targets: idf1 >= 0.9, switches_per_100 <= 1, ids_per_person <= 1.2 on
// Fast, returns_right >= 0.8, links_right >= 0.95.
//
// LinkSweep: the Return clips' tracklets linked again at other likeness
// thresholds (returns_right and links_right at each).
//
// RealClips, without labels: the demo (six people, all in view all through)
// and vtest.avi (people walking through a square, 795 frames at 10 fps),
// through the same loop. poses_in_person: the share of poses that belong to
// a person (target >= 0.95); persons, and persons_1s (seen for a second or
// more); on the demo, where each face trace is one of the six people,
// ids_per_face_trace: the most persons one trace was joined to (target: at
// most 2 ids per person). On vtest.avi, against the 11 people told apart by
// eye (tests/data/vtest_people: the person of each body that one run found;
// a tracked body on none of them is left out): known_idf1,
// known_switches_per_100, known_people_followed (by an id for 3 frames or
// more), known_ids_per_person (such ids, mean over those followed; _max),
// known_people_2_ids_or_fewer (share of all known people followed by 1 or 2
// such ids; target: all), known_returns (matched again after 2 s or more
// without a match: an exit, or a stretch where that run found no body) and
// _right (with the id they had), known_links (ids matched again after 2 s or
// more) and _right (on the same person on both sides; target >= 0.95).
// PEOPLE_BENCH_DETAILS=1 lists each known person's ids with their frames.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_media.h"
#include "detection/pixel_records.h"
#include "id_metrics.h"
#include "labelled_sets.h"
#include "track_frames.h"
#include "video_file.h"

namespace facepose::bench {
namespace {

constexpr int kWidth = 960, kHeight = 540;
constexpr double kFps = 10;
constexpr double kPersonHeight = 300;
constexpr int64_t kReturnGap = 20;  // 2 s

// A person cut out of a labelled photo: the pixels with an alpha mask that
// follows the skeleton, and the true box in the cut-out's coordinates.
struct Cutout {
  cv::Mat bgra;  // alpha 0 outside the person
  Box truth;
  std::optional<Box> head;
  std::string from;
};

// The labelled joints' box and the head's together.
Box jointBox(const LabelledPerson& p) {
  const Box e = extent(p);
  if (!p.head) return e;
  const double x0 = std::min(e.x, p.head->x), y0 = std::min(e.y, p.head->y);
  return Box{x0, y0, std::max(e.right(), p.head->right()) - x0, std::max(e.bottom(), p.head->bottom()) - y0};
}

// The labelled person cut out along thick limbs, a filled torso and the
// head, feathered; nullopt when too little of the body is labelled.
std::optional<Cutout> cutOut(const LabelledPhoto& photo, const cv::Mat& bgr, const LabelledPerson& person) {
  using J = Joint;
  auto at = [&](J j) { return person.joints[jointIndex(j)]; };
  for (J j : {J::LeftShoulder, J::RightShoulder, J::LeftHip, J::RightHip})
    if (!at(j)) return std::nullopt;
  if (!person.head) return std::nullopt;
  const Box truth = jointBox(person);
  if (truth.h < 120) return std::nullopt;
  const double margin = 0.12 * truth.h;
  const cv::Rect area = cv::Rect(static_cast<int>(truth.x - margin), static_cast<int>(truth.y - margin),
                                 static_cast<int>(truth.w + 2 * margin), static_cast<int>(truth.h + 2 * margin)) &
                        cv::Rect(0, 0, bgr.cols, bgr.rows);
  cv::Mat mask = cv::Mat::zeros(area.size(), CV_8U);
  auto pt = [&](J j) { return cv::Point(static_cast<int>(at(j)->x - area.x), static_cast<int>(at(j)->y - area.y)); };
  const int limb = std::max(6, static_cast<int>(0.09 * truth.h));
  const std::pair<J, J> bones[] = {{J::LeftShoulder, J::LeftElbow}, {J::LeftElbow, J::LeftWrist},
                                   {J::RightShoulder, J::RightElbow}, {J::RightElbow, J::RightWrist},
                                   {J::LeftHip, J::LeftKnee},         {J::LeftKnee, J::LeftAnkle},
                                   {J::RightHip, J::RightKnee},       {J::RightKnee, J::RightAnkle}};
  for (const auto& [a, b] : bones)
    if (at(a) && at(b)) cv::line(mask, pt(a), pt(b), cv::Scalar(255), limb);
  const cv::Point torso[] = {pt(J::LeftShoulder), pt(J::RightShoulder), pt(J::RightHip), pt(J::LeftHip)};
  cv::fillConvexPoly(mask, torso, 4, cv::Scalar(255));
  for (J j : {J::LeftShoulder, J::RightShoulder, J::LeftHip, J::RightHip}) cv::circle(mask, pt(j), limb, cv::Scalar(255), -1);
  const Box& h = *person.head;
  const cv::Point headCentre(static_cast<int>(h.x + h.w / 2 - area.x), static_cast<int>(h.y + h.h / 2 - area.y));
  cv::ellipse(mask, headCentre, cv::Size(static_cast<int>(0.75 * h.w), static_cast<int>(0.75 * h.h)), 0, 0, 360,
              cv::Scalar(255), -1);
  // The neck.
  cv::line(mask, headCentre, (pt(J::LeftShoulder) + pt(J::RightShoulder)) / 2, cv::Scalar(255), limb);
  cv::GaussianBlur(mask, mask, cv::Size(0, 0), std::max(1.0, limb / 6.0));
  Cutout c;
  cv::cvtColor(bgr(area), c.bgra, cv::COLOR_BGR2BGRA);
  cv::Mat channels[4];
  cv::split(c.bgra, channels);
  channels[3] = mask;
  cv::merge(channels, 4, c.bgra);
  c.truth = Box{truth.x - area.x, truth.y - area.y, truth.w, truth.h};
  c.head = Box{h.x - area.x, h.y - area.y, h.w, h.h};
  c.from = photo.path.substr(photo.path.find_last_of('/') + 1);
  return c;
}

// A plain room: a wall with a soft gradient and blotches, a floor.
cv::Mat makeRoom() {
  cv::Mat bgra(kHeight, kWidth, CV_8UC4);
  std::mt19937 random(7);
  cv::Mat noise(9, 16, CV_32F);
  std::normal_distribution<float> normal(0, 12);
  for (int y = 0; y < noise.rows; ++y)
    for (int x = 0; x < noise.cols; ++x) noise.at<float>(y, x) = normal(random);
  cv::resize(noise, noise, cv::Size(kWidth, kHeight), 0, 0, cv::INTER_CUBIC);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const bool floor = y > 0.62 * kHeight;
      const float n = noise.at<float>(y, x);
      const double shade = floor ? 0.55 + 0.3 * (y - 0.62 * kHeight) / (0.38 * kHeight) : 0.95 - 0.2 * y / kHeight;
      cv::Vec4b& p = bgra.at<cv::Vec4b>(y, x);
      p[0] = cv::saturate_cast<uint8_t>((floor ? 120 : 170) * shade + n);
      p[1] = cv::saturate_cast<uint8_t>((floor ? 130 : 190) * shade + n);
      p[2] = cv::saturate_cast<uint8_t>((floor ? 140 : 200) * shade + n);
      p[3] = 255;
    }
  return bgra;
}

// The room, made once.
const cv::Mat& room() {
  static const cv::Mat made = makeRoom();
  return made;
}

// Where an actor is at a frame: its feet's centre, or absent.
struct Key {
  int frame;
  double x, feet;
  bool present = true;  // false: absent from this key to the next
};

struct Actor {
  int person = 0;     // the true person: the same in every appearance
  size_t cutout = 0;
  double height = kPersonHeight;
  std::vector<Key> keys;
  int faceHiddenFrom = -1, faceHiddenTo = -1;
  int lightFrom = -1;  // from this frame on, its colours times `light`
  double light = 1.0;

  std::optional<std::pair<double, double>> at(int frame) const {
    for (size_t i = 0; i + 1 < keys.size(); ++i) {
      const Key& a = keys[i];
      const Key& b = keys[i + 1];
      if (frame < a.frame || frame > b.frame) continue;
      if (!a.present) return std::nullopt;
      const double t = b.frame == a.frame ? 0 : static_cast<double>(frame - a.frame) / (b.frame - a.frame);
      return std::make_pair(a.x + t * (b.x - a.x), a.feet + t * (b.feet - a.feet));
    }
    return std::nullopt;
  }
};

struct Clip {
  std::string kind;
  int frames = 0;
  std::vector<Actor> actors;  // drawn in order: later ones in front
};

struct TrueBox {
  int person;
  Box box;
};

// Draws the clip's frame and gives the true boxes of the people in view
// (at least half of the box inside the frame and at most 60 % of it behind
// people in front).
cv::Mat drawFrame(const Clip& clip, const std::vector<Cutout>& pool, const cv::Mat& background, int frame,
                  std::vector<TrueBox>& truth) {
  cv::Mat out = background.clone();
  std::vector<TrueBox> drawn;
  for (const Actor& actor : clip.actors) {
    const auto where = actor.at(frame);
    if (!where) continue;
    const Cutout& c = pool[actor.cutout];
    const double s = actor.height / c.truth.h;
    cv::Mat scaled;
    cv::resize(c.bgra, scaled, cv::Size(), s, s, cv::INTER_AREA);
    // The truth box's bottom centre goes to the actor's place.
    const double left = where->first - (c.truth.x + c.truth.w / 2) * s;
    const double top = where->second - c.truth.bottom() * s;
    if (frame >= actor.faceHiddenFrom && frame < actor.faceHiddenTo && c.head) {
      // The back of a head: dark hair over the face.
      const Box& h = *c.head;
      cv::ellipse(scaled, cv::Point(static_cast<int>((h.x + h.w / 2) * s), static_cast<int>((h.y + h.h / 2) * s)),
                  cv::Size(static_cast<int>(0.62 * h.w * s), static_cast<int>(0.66 * h.h * s)), 0, 0, 360,
                  cv::Scalar(30, 38, 48, 255), -1, cv::LINE_AA);
    }
    if (actor.lightFrom >= 0 && frame >= actor.lightFrom) {
      std::vector<cv::Mat> channels;
      cv::split(scaled, channels);
      for (int k = 0; k < 3; ++k) channels[static_cast<size_t>(k)].convertTo(channels[static_cast<size_t>(k)], -1, actor.light);
      cv::merge(channels, scaled);
    }
    const int x0 = static_cast<int>(std::lround(left)), y0 = static_cast<int>(std::lround(top));
    for (int y = 0; y < scaled.rows; ++y) {
      const int oy = y0 + y;
      if (oy < 0 || oy >= out.rows) continue;
      for (int x = 0; x < scaled.cols; ++x) {
        const int ox = x0 + x;
        if (ox < 0 || ox >= out.cols) continue;
        const cv::Vec4b& p = scaled.at<cv::Vec4b>(y, x);
        cv::Vec4b& q = out.at<cv::Vec4b>(oy, ox);
        const int a = p[3];
        for (int k = 0; k < 3; ++k) q[k] = static_cast<uint8_t>((p[k] * a + q[k] * (255 - a)) / 255);
      }
    }
    drawn.push_back({actor.person, Box{left + c.truth.x * s, top + c.truth.y * s, c.truth.w * s, c.truth.h * s}});
  }
  const Box frameBox{0, 0, kWidth, kHeight};
  for (size_t i = 0; i < drawn.size(); ++i) {
    const Box& b = drawn[i].box;
    const double inside = std::max(0.0, std::min(b.right(), frameBox.right()) - std::max(b.x, 0.0)) *
                          std::max(0.0, std::min(b.bottom(), frameBox.bottom()) - std::max(b.y, 0.0));
    if (inside < 0.5 * b.area()) continue;
    double hidden = 0;
    for (size_t j = i + 1; j < drawn.size(); ++j) {
      const Box& f = drawn[j].box;
      hidden = std::max(hidden, std::max(0.0, std::min(b.right(), f.right()) - std::max(b.x, f.x)) *
                                    std::max(0.0, std::min(b.bottom(), f.bottom()) - std::max(b.y, f.y)));
    }
    if (hidden > 0.6 * b.area()) continue;
    truth.push_back(drawn[i]);
  }
  return out;
}

class ClipSource : public FrameSource {
 public:
  explicit ClipSource(const std::vector<cv::Mat>& frames) : frames_(frames) {}
  Expected<bool> next(Sample& sample) override {
    if (at_ == frames_.size()) return false;
    const cv::Mat& f = frames_[at_++];
    if (!sample.image.reshape(f.cols, f.rows)) return Error{"out of memory"};
    for (int y = 0; y < f.rows; ++y) std::copy_n(f.ptr<uint8_t>(y), f.cols * 4, sample.image.row(y));
    sample.hasImage = true;
    return true;
  }

 private:
  const std::vector<cv::Mat>& frames_;
  size_t at_ = 0;
};

const DetectorFactory& trackingFactory() {
  static const DetectorFactory factory = [] {
    DetectionConfig config;
    config.weakFaces = true;  // as track asks for them
    return loadFactory(config);
  }();
  return factory;
}

// The pool: labelled people that the detectors find alone on the room.
const std::vector<Cutout>& pool() {
  static const std::vector<Cutout> people = [] {
    std::vector<Cutout> out;
    const cv::Mat& background = room();
    Detectors detectors = trackingFactory().make();
    for (const LabelledPhoto& photo : readPoseSets(FACEPOSE_LABELLED_DIR)) {
      const cv::Mat bgr = cv::imread(photo.path, cv::IMREAD_COLOR);
      if (bgr.empty()) continue;
      for (const LabelledPerson& person : photo.people) {
        std::optional<Cutout> c = cutOut(photo, bgr, person);
        if (!c) continue;
        std::vector<Cutout> one = {*c};
        Clip probe{"probe", 1, {Actor{1, 0, kPersonHeight, {{0, kWidth / 2.0, 500}, {1, kWidth / 2.0, 500}}}}};
        std::vector<TrueBox> truth;
        const cv::Mat frame = drawFrame(probe, one, background, 0, truth);
        auto found = detectFaceAndPose(*detectors.face, *detectors.pose, viewOf(frame));
        if (!found || truth.size() != 1) continue;
        bool seen = false;
        for (const PoseResult& p : found->poses) seen |= iou(boxOf(p.bbox), truth[0].box) >= 0.5;
        if (seen && found->poses.size() == 1) out.push_back(*c);
      }
    }
    std::fprintf(stderr, "people_tracking_bench: %zu labelled people found alone make the pool\n", out.size());
    return out;
  }();
  return people;
}

// Walking from a to b between two frames.
std::vector<Key> walk(int f0, double x0, int f1, double x1, double feet) {
  return {{f0, x0, feet}, {f1, x1, feet}};
}

std::vector<Clip> clips(const std::string& kind, size_t poolSize) {
  std::vector<Clip> out;
  auto person = [&](size_t k) { return k % poolSize; };
  if (kind == "Crossing") {
    for (size_t i = 0; i < 3; ++i) {
      Clip c{kind, 60, {}};
      c.actors.push_back({1, person(2 * i), kPersonHeight, walk(0, 120, 59, 840, 470)});
      c.actors.push_back({2, person(2 * i + 1), kPersonHeight * 1.05, walk(0, 840, 59, 120, 500)});
      out.push_back(c);
    }
  } else if (kind == "Fast") {
    const double faceWidths[] = {0.5, 0.75, 1.0};
    for (size_t i = 0; i < 3; ++i) {
      // A face is about 0.13 of the labelled height wide.
      const double step = faceWidths[i] * 0.13 * kPersonHeight;
      const int across = static_cast<int>(std::ceil(700 / step));
      Clip c{kind, 2 * across + 1, {}};
      c.actors.push_back({1, person(3 * i + 2), kPersonHeight, {{0, 820, 470}, {2 * across, 820, 470}}});
      Actor fast{2, person(3 * i), kPersonHeight, {{0, 120, 500}, {across, 120 + across * step, 500},
                                                   {2 * across, 120, 500}}};
      c.actors.push_back(fast);
      out.push_back(c);
    }
  } else if (kind == "TurnAway") {
    for (size_t i = 0; i < 2; ++i) {
      Clip c{kind, 70, {}};
      Actor a{1, person(2 * i + 1), kPersonHeight, walk(0, 150, 69, 360, 480)};
      a.faceHiddenFrom = 15, a.faceHiddenTo = 45;
      Actor b{2, person(2 * i + 4), kPersonHeight, walk(0, 800, 69, 600, 490)};
      b.faceHiddenFrom = 30, b.faceHiddenTo = 60;
      c.actors = {a, b};
      out.push_back(c);
    }
  } else if (kind == "Return" || kind == "ReturnInOtherLight") {
    const bool relit = kind == "ReturnInOtherLight";
    const int gaps[][2] = {{20, 35}, {50, 25}, {30, 45}, {40, 20}, {25, 50}, {45, 30}, {35, 40}, {20, 20}};
    for (size_t i = 0; i < 8; ++i) {
      const int gapA = gaps[i][0], gapB = gaps[i][1];
      Clip c{kind, 0, {}};
      // A walks out to the right at about frame 25 and back in after gapA.
      Actor a{1, person(3 * i), kPersonHeight, {}};
      const int outA = 25, backA = outA + gapA;
      a.keys = {{0, 560, 470}, {outA, 1110, 470, false}, {backA, 1110, 470}, {backA + 30, 700, 470}};
      // B stays near the middle-left.
      Actor b{2, person(3 * i + 1), kPersonHeight * 0.95, {}};
      // C walks out to the left later, back after gapB.
      Actor cc{3, person(3 * i + 2), kPersonHeight * 1.05, {}};
      const int outC = backA + 10, backC = outC + gapB;
      cc.keys = {{0, 200, 510}, {outC - 25, 250, 510}, {outC, -150, 510, false}, {backC, -150, 510}, {backC + 30, 260, 510}};
      c.frames = backC + 31;
      if (relit) {
        a.lightFrom = backA, a.light = i % 2 ? 1.3 : 0.75;
        cc.lightFrom = backC, cc.light = i % 2 ? 0.75 : 1.3;
      }
      b.keys = {{0, 380, 440}, {c.frames - 1, 420, 440}};
      a.keys.push_back({c.frames - 1, 720, 470});
      c.actors = {b, a, cc};
      out.push_back(c);
    }
  }
  return out;
}

struct ClipRun {
  std::vector<FrameIds> ids;
  std::vector<track::TrackletSummary> tracklets;
  std::vector<std::vector<TrueBox>> truth;
  std::vector<track::TrackedFrame> frames;
};

// Each frame's true people matched to the tracked ones that `idOf` gives an
// id (a person, or nothing to leave it out).
std::vector<FrameIds> matchedIds(const ClipRun& run, const std::map<int64_t, int64_t>& personOf,
                                 const std::function<std::optional<int64_t>(const PersonInFrame&)>& idOf) {
  const PeopleFile people = track::peopleRecord(run.frames, personOf, kFps, static_cast<int64_t>(run.frames.size()));
  std::vector<FrameIds> out;
  for (size_t f = 0; f < people.frames.size(); ++f) {
    FrameIds ids;
    ids.frame = people.frames[f].frame;
    std::vector<Box> truthBoxes, trackedBoxes;
    // The truth of the frame by its index (a frame without an image has no entry).
    for (const TrueBox& t : run.truth[static_cast<size_t>(ids.frame)]) {
      ids.truth.push_back(t.person);
      truthBoxes.push_back(t.box);
    }
    for (const PersonInFrame& p : people.frames[f].people) {
      const std::optional<int64_t> id = idOf(p);
      if (!id) continue;
      ids.tracked.push_back(*id);
      trackedBoxes.push_back(boxOf(p.pose.bbox));
    }
    for (const auto& [t, k] : matchBoxes(truthBoxes, trackedBoxes, 0.3))
      ids.matches.emplace_back(ids.truth[t], ids.tracked[k]);
    out.push_back(std::move(ids));
  }
  return out;
}

// The figures of a run with `personOf` linking.
std::vector<FrameIds> idsOf(const ClipRun& run, const std::map<int64_t, int64_t>& personOf) {
  return matchedIds(run, personOf, [](const PersonInFrame& p) { return std::optional<int64_t>(p.person); });
}

// The same with each body's face trace for its id (bodies without a face
// left out): how well the face traces of face_traced.json follow people.
// Matched among the bodies with a face only, a true person whose face is
// missed may be matched to a neighbour's body where boxes overlap, which
// counts as a switch.
std::vector<FrameIds> faceTraceIdsOf(const ClipRun& run) {
  return matchedIds(run, {}, [](const PersonInFrame& p) { return p.faceTrace; });
}

ClipRun runClip(const Clip& clip) {
  const cv::Mat& background = room();
  std::vector<cv::Mat> frames;
  ClipRun run;
  for (int f = 0; f < clip.frames; ++f) {
    run.truth.emplace_back();
    frames.push_back(drawFrame(clip, pool(), background, f, run.truth.back()));
  }
  if (const char* dump = std::getenv("PEOPLE_BENCH_DUMP"))
    for (int f = 0; f < clip.frames; f += 10)
      cv::imwrite(std::string(dump) + "/" + clip.kind + "_" + std::to_string(reinterpret_cast<uintptr_t>(&clip) % 997) +
                      "_" + std::to_string(f) + ".jpg",
                  frames[static_cast<size_t>(f)]);
  ClipSource source(frames);
  std::vector<Detectors> workers = trackingFactory().makeWorkers(2);
  facepose::Progress quiet;
  quiet.print = [](const std::string&) {};
  auto tracked = track::trackFrames(source, clip.frames, workers, facepose::Showing(), track::TrackingOptions{}, quiet);
  if (!tracked) {
    std::fprintf(stderr, "[ERROR] %s\n", tracked.error().message.c_str());
    std::exit(1);
  }
  run.frames = std::move(tracked->frames);
  run.tracklets = std::move(tracked->tracklets);
  run.ids = idsOf(run, tracked->personOf);
  if (std::getenv("PEOPLE_BENCH_TRACE")) {
    // Per frame: true person:tracked id of each match, then the unmatched ids.
    std::string line = clip.kind + ":";
    for (const FrameIds& f : run.ids) {
      line += " " + std::to_string(f.frame) + "[";
      for (const auto& [t, k] : f.matches) line += std::to_string(t) + ":" + std::to_string(k) + " ";
      line += "]";
    }
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  return run;
}

void report(benchmark::State& state, const std::vector<IdScores>& scores) {
  int64_t truthFrames = 0, trackedFrames = 0, matched = 0, idtp = 0, switches = 0, persons = 0, ids = 0, maxIds = 0;
  int64_t returns = 0, returnsRight = 0, links = 0, linksRight = 0;
  for (const IdScores& s : scores) {
    truthFrames += s.truthFrames, trackedFrames += s.trackedFrames, matched += s.matchedFrames;
    idtp += s.idtp, switches += s.switches;
    for (const auto& [truth, n] : s.idsPerTruth) ++persons, ids += n, maxIds = std::max(maxIds, n);
    returns += s.returns, returnsRight += s.returnsRight, links += s.links, linksRight += s.linksRight;
  }
  auto share = [](int64_t a, int64_t b) { return b > 0 ? static_cast<double>(a) / static_cast<double>(b) : 0.0; };
  state.counters["person_frames"] = static_cast<double>(truthFrames);
  // How much of IDF1's shortfall is finding people rather than following them.
  state.counters["found"] = share(matched, truthFrames);
  state.counters["false_share"] = share(trackedFrames - matched, trackedFrames);
  state.counters["idf1"] = share(2 * idtp, truthFrames + trackedFrames);
  state.counters["switches_per_100"] = 100.0 * share(switches, truthFrames);
  state.counters["ids_per_person"] = share(ids, persons);
  state.counters["ids_per_person_max"] = static_cast<double>(maxIds);
  if (returns > 0) {
    state.counters["returns"] = static_cast<double>(returns);
    state.counters["returns_right"] = share(returnsRight, returns);
  }
  if (links > 0) {
    state.counters["links"] = static_cast<double>(links);
    state.counters["links_right"] = share(linksRight, links);
  }
}

std::map<std::string, std::vector<ClipRun>>& runs() {
  static std::map<std::string, std::vector<ClipRun>> all;
  return all;
}

const std::vector<ClipRun>& runsOf(const std::string& kind) {
  auto& all = runs();
  auto it = all.find(kind);
  if (it == all.end()) {
    std::vector<ClipRun> out;
    for (const Clip& c : clips(kind, pool().size())) out.push_back(runClip(c));
    it = all.emplace(kind, std::move(out)).first;
  }
  return it->second;
}

void Kind(benchmark::State& state, const std::string& kind) {
  std::vector<IdScores> scores;
  int64_t persons = 0, traces = 0, faceFrames = 0, traceSwitches = 0;
  for (auto _ : state) {
    scores.clear();
    persons = traces = faceFrames = traceSwitches = 0;
    for (const ClipRun& r : runsOf(kind)) {
      scores.push_back(scoreIds(r.ids, kReturnGap));
      const IdScores faces = scoreIds(faceTraceIdsOf(r), kReturnGap);
      for (const auto& [truth, n] : faces.idsPerTruth) ++persons, traces += n;
      faceFrames += faces.matchedFrames;
      traceSwitches += faces.switches;
    }
  }
  report(state, scores);
  // Face traces (face_traced.json's ids) on the true people whose faces are found.
  state.counters["face_traces_per_person"] = persons > 0 ? static_cast<double>(traces) / static_cast<double>(persons) : 0;
  state.counters["face_trace_switches_per_100"] =
      faceFrames > 0 ? 100.0 * static_cast<double>(traceSwitches) / static_cast<double>(faceFrames) : 0;
}

void All(benchmark::State& state) {
  std::vector<IdScores> scores;
  for (auto _ : state) {
    scores.clear();
    for (const char* kind : {"Crossing", "Fast", "TurnAway", "Return"})
      for (const ClipRun& r : runsOf(kind)) scores.push_back(scoreIds(r.ids, kReturnGap));
  }
  report(state, scores);
}

void LinkSweep(benchmark::State& state) {
  track::LinkOptions options;
  options.leastLikeness = static_cast<double>(state.range(0)) / 100.0;
  std::vector<IdScores> scores;
  for (auto _ : state) {
    scores.clear();
    for (const ClipRun& r : runsOf("Return"))
      scores.push_back(scoreIds(idsOf(r, track::linkTracklets(r.tracklets, options)), kReturnGap));
  }
  report(state, scores);
}

// People known by eye on a real clip (tests/data/vtest_people): each
// frame's bodies, with the person each is (numbered from 1).
struct KnownBody {
  int64_t person = 0;
  Box box;
};
struct KnownPeople {
  std::map<int64_t, std::vector<KnownBody>> frames;  // frame -> bodies
  int64_t people = 0;
  std::vector<std::string> names;  // of people 1, 2, ... as the file names them
};

KnownPeople readKnownPeople(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "[ERROR] cannot read %s\n", path.c_str());
    std::exit(1);
  }
  KnownPeople out;
  std::map<std::string, int64_t> numbers;
  std::set<std::pair<int64_t, int64_t>> seen;  // (frame, person)
  std::string line;
  std::getline(in, line);  // the header
  for (int row = 2; std::getline(in, line); ++row) {
    std::vector<std::string> cells;
    for (size_t at = 0;;) {
      const size_t comma = line.find(',', at);
      cells.push_back(line.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
    if (cells.size() != 6) {
      std::fprintf(stderr, "[ERROR] %s:%d: expected frame,person,x,y,w,h\n", path.c_str(), row);
      std::exit(1);
    }
    int64_t frame = 0;
    Box box;
    try {
      frame = std::stoll(cells[0]);
      box = Box{std::stod(cells[2]), std::stod(cells[3]), std::stod(cells[4]), std::stod(cells[5])};
    } catch (const std::exception&) {
      std::fprintf(stderr, "[ERROR] %s:%d: frame, x, y, w and h must be numbers\n", path.c_str(), row);
      std::exit(1);
    }
    const auto [named, fresh] = numbers.try_emplace(cells[1], static_cast<int64_t>(numbers.size()) + 1);
    if (fresh) out.names.push_back(cells[1]);
    const int64_t person = named->second;
    if (!seen.emplace(frame, person).second) {
      std::fprintf(stderr, "[ERROR] %s:%d: a second body of %s in frame %s\n", path.c_str(), row, cells[1].c_str(),
                   cells[0].c_str());
      std::exit(1);
    }
    out.frames[frame].push_back(KnownBody{person, box});
  }
  out.people = static_cast<int64_t>(numbers.size());
  return out;
}

// The tracked persons of `people` against the people known by eye: each
// known body matched to the tracked body that covers it (IoU >= 0.5). The
// known bodies are those one run found, so a tracked body that matches none
// may be a person that run missed: such bodies are left out, not counted as
// false.
std::vector<FrameIds> matchKnownPeople(const PeopleFile& people, const KnownPeople& known) {
  std::vector<FrameIds> frames;
  for (const PeopleFrame& f : people.frames) {
    FrameIds ids;
    ids.frame = f.frame;
    std::vector<Box> knownBoxes, trackedBoxes;
    if (auto it = known.frames.find(f.frame); it != known.frames.end())
      for (const KnownBody& b : it->second) {
        ids.truth.push_back(b.person);
        knownBoxes.push_back(b.box);
      }
    std::vector<int64_t> tracked;
    for (const PersonInFrame& p : f.people) {
      if (p.person <= 0) continue;
      tracked.push_back(p.person);
      trackedBoxes.push_back(boxOf(p.pose.bbox));
    }
    for (const auto& [t, k] : matchBoxes(knownBoxes, trackedBoxes, 0.5)) {
      ids.matches.emplace_back(ids.truth[t], tracked[k]);
      ids.tracked.push_back(tracked[k]);
    }
    frames.push_back(std::move(ids));
  }
  return frames;
}

// For each of the `people` known people (1 to people), the ids matched to
// them in at least `leastFrames` frames: a box that covers two people for a
// frame or two is no id of the one it happens to be matched to.
std::map<int64_t, std::map<int64_t, int64_t>> framesOfIds(const std::vector<FrameIds>& frames) {
  std::map<int64_t, std::map<int64_t, int64_t>> seen;  // person -> id -> frames
  for (const FrameIds& f : frames)
    for (const auto& [person, id] : f.matches) ++seen[person][id];
  return seen;
}

std::vector<int64_t> lastingIdsPerPerson(const std::vector<FrameIds>& frames, int64_t people, int64_t leastFrames) {
  std::vector<int64_t> out(static_cast<size_t>(people), 0);
  for (const auto& [person, ids] : framesOfIds(frames))
    for (const auto& [id, count] : ids) out.at(static_cast<size_t>(person - 1)) += count >= leastFrames;
  return out;
}

void RealClip(benchmark::State& state, const std::string& path, const std::string& knownPeople) {
  std::map<int64_t, std::set<int64_t>> personsOfTrace;
  int64_t poses = 0, inPerson = 0, lasting = 0;
  size_t persons = 0;
  for (auto _ : state) {
    auto video = VideoFile::open(path);
    if (!video) {
      state.SkipWithError(video.error().message.c_str());
      return;
    }
    const double fps = static_cast<double>((*video)->properties().fps);
    std::vector<Detectors> workers = trackingFactory().makeWorkers(2);
    facepose::Progress quiet;
    quiet.print = [](const std::string&) {};
    const facepose::VideoProperties& props = (*video)->properties();
    auto tracked = track::trackFrames(**video, 100000, workers,
                                      facepose::Showing(props.clockwiseTurns, props.pixelWidth, props.pixelHeight),
                                      track::TrackingOptions{}, quiet);
    if (!tracked) {
      state.SkipWithError(tracked.error().message.c_str());
      return;
    }
    const PeopleFile people = track::peopleRecord(tracked->frames, tracked->personOf, fps, tracked->samples);
    if (!knownPeople.empty()) {
      const KnownPeople truth = readKnownPeople(knownPeople);
      const std::vector<FrameIds> matched = matchKnownPeople(people, truth);
      const IdScores known = scoreIds(matched, std::llround(2 * fps));
      if (std::getenv("PEOPLE_BENCH_DETAILS"))
        // Each known person's ids and the frames each follows them (those of
        // 3 frames or more count as ids).
        for (const auto& [person, ids] : framesOfIds(matched)) {
          std::string line = "known person " + truth.names.at(static_cast<size_t>(person - 1)) + ":";
          for (const auto& [id, count] : ids) line += " id " + std::to_string(id) + " " + std::to_string(count) + " frames;";
          std::fprintf(stderr, "%s\n", line.c_str());
        }
      int64_t atMostTwo = 0, ids = 0, most = 0, followed = 0;
      for (int64_t n : lastingIdsPerPerson(matched, truth.people, 3)) {
        if (n == 0) continue;  // never followed for 3 frames
        ++followed, atMostTwo += n <= 2, ids += n, most = std::max(most, n);
      }
      const double knownPersons = static_cast<double>(truth.people);
      state.counters["known_people"] = knownPersons;
      state.counters["known_people_followed"] = static_cast<double>(followed);
      state.counters["known_idf1"] = known.idf1;
      state.counters["known_switches_per_100"] =
          known.truthFrames > 0 ? 100.0 * static_cast<double>(known.switches) / static_cast<double>(known.truthFrames) : 0;
      state.counters["known_ids_per_person"] = followed > 0 ? static_cast<double>(ids) / static_cast<double>(followed) : 0;
      state.counters["known_ids_per_person_max"] = static_cast<double>(most);
      state.counters["known_people_2_ids_or_fewer"] = knownPersons > 0 ? static_cast<double>(atMostTwo) / knownPersons : 0;
      state.counters["known_returns"] = static_cast<double>(known.returns);
      state.counters["known_returns_right"] =
          known.returns > 0 ? static_cast<double>(known.returnsRight) / static_cast<double>(known.returns) : 0;
      state.counters["known_links"] = static_cast<double>(known.links);
      state.counters["known_links_right"] =
          known.links > 0 ? static_cast<double>(known.linksRight) / static_cast<double>(known.links) : 0;
    }
    for (const track::TrackedFrame& f : tracked->frames) poses += static_cast<int64_t>(f.poses.size());
    for (const PeopleFrame& f : people.frames)
      for (const PersonInFrame& p : f.people) {
        inPerson += p.person > 0;
        if (p.faceTrace) personsOfTrace[*p.faceTrace].insert(p.person);
      }
    persons = people.persons.size();
    for (const PersonSpan& s : people.persons) lasting += seenForASecond(s, fps);
  }
  size_t idsPerTrace = 0;
  std::map<int64_t, std::set<int64_t>> tracesOfPerson;
  for (const auto& [trace, ids] : personsOfTrace) {
    idsPerTrace = std::max(idsPerTrace, ids.size());
    for (int64_t id : ids)
      if (id > 0) tracesOfPerson[id].insert(trace);  // 0: a pose of no person
  }
  size_t traceSightings = 0;
  for (const auto& [id, traces] : tracesOfPerson) traceSightings += traces.size();
  // Face traces (face_traced.json's ids) on bodies, and how many a person
  // shows, on average over the persons with a face.
  state.counters["face_traces"] = static_cast<double>(personsOfTrace.size());
  state.counters["face_traces_per_person"] =
      tracesOfPerson.empty() ? 0 : static_cast<double>(traceSightings) / static_cast<double>(tracesOfPerson.size());
  state.counters["poses"] = static_cast<double>(poses);
  state.counters["poses_in_person"] = poses > 0 ? static_cast<double>(inPerson) / static_cast<double>(poses) : 0;
  state.counters["persons"] = static_cast<double>(persons);
  state.counters["persons_1s"] = static_cast<double>(lasting);
  state.counters["ids_per_face_trace"] = static_cast<double>(idsPerTrace);
}

BENCHMARK_CAPTURE(RealClip, demo, std::string(FACEPOSE_DEMO_VIDEO), std::string())
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RealClip, vtest, std::string(FACEPOSE_MEDIA_DIR) + "/vtest.avi", std::string(FACEPOSE_VTEST_PEOPLE))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Kind, Crossing, std::string("Crossing"))->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Kind, Fast, std::string("Fast"))->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Kind, TurnAway, std::string("TurnAway"))->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Kind, Return, std::string("Return"))->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Kind, ReturnInOtherLight, std::string("ReturnInOtherLight"))->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(All)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(LinkSweep)->Arg(60)->Arg(70)->Arg(80)->Arg(85)->Arg(90)->Arg(95)->Arg(98)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace facepose::bench

BENCHMARK_MAIN();
