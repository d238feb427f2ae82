// Following people: tracklets frame by frame, linking them into persons,
// the body's appearance signature, and people.json / people.csv.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>

#include "appearance.h"
#include "detection/upright.h"
#include "json_writer.h"
#include "people_file.h"
#include "person_tracker.h"
#include "track_output.h"

namespace track {
namespace {

// A signature whose chest is all one colour bin (in both of its
// histograms): people of different colours look nothing alike, of the same
// colour alike.
std::vector<float> colour(int bin) {
  std::vector<float> v(kSignatureSize, 0.0f);
  v[static_cast<size_t>(bin)] = 1.0f;
  v[static_cast<size_t>(kFineStart + bin)] = 1.0f;
  return v;
}

BodySighting body(double x, double y, double w, double h, std::vector<float> look = {},
                  std::optional<int64_t> faceTrace = std::nullopt) {
  return BodySighting{Box{x, y, w, h}, faceTrace, std::move(look)};
}

TEST(PersonTracker, FastWalkersKeepOneTracklet) {
  // 0.8 of the body's width a frame, where no two boxes in a row overlap by
  // IoU 0.2; the walker starts at full speed. With and without a look.
  for (bool looks : {false, true}) {
    PersonTracker tracker;
    std::set<int64_t> ids;
    for (int i = 0; i < 20; ++i)
      ids.insert(tracker.update(i, {body(50 + 48 * i, 100, 60, 160, looks ? colour(3) : std::vector<float>{})})[0]);
    EXPECT_EQ(ids.size(), 1u) << "with looks: " << looks;
  }
}

TEST(PersonTracker, CrossingPeopleKeepTheirIds) {
  // Two people walk towards each other and pass; one is listed first in
  // some frames, the other in others; in the middle their boxes coincide.
  struct Case {
    const char* name;
    bool looks;
  };
  for (const Case& c : {Case{"alike", false}, Case{"different", true}}) {
    PersonTracker tracker;
    int64_t a = 0, b = 0;
    for (int i = 0; i < 40; ++i) {
      BodySighting left = body(100 + 12 * i, 100, 60, 160, c.looks ? colour(1) : std::vector<float>{});
      BodySighting right = body(580 - 12 * i, 104, 60, 160, c.looks ? colour(7) : std::vector<float>{});
      const bool swap = i % 3 == 1;
      const std::vector<int64_t> ids = tracker.update(i, swap ? std::vector{right, left} : std::vector{left, right});
      const int64_t idLeft = swap ? ids[1] : ids[0], idRight = swap ? ids[0] : ids[1];
      if (i == 0) {
        a = idLeft;
        b = idRight;
      }
      EXPECT_EQ(idLeft, a) << c.name << " frame " << i;
      EXPECT_EQ(idRight, b) << c.name << " frame " << i;
    }
  }
}

TEST(PersonTracker, AGapWithinTheLifetimeKeepsTheTrackletALongerOneEndsIt) {
  PersonTrackerOptions options;
  options.maxMissed = 5;
  PersonTracker tracker(options);
  EXPECT_EQ(tracker.update(0, {body(100, 100, 60, 160)})[0], 1);
  EXPECT_EQ(tracker.update(1, {body(110, 100, 60, 160)})[0], 1);
  // Hidden for four frames, still walking at 10 px a frame.
  EXPECT_EQ(tracker.update(6, {body(160, 100, 60, 160)})[0], 1);
  // Gone for longer than the lifetime.
  EXPECT_EQ(tracker.update(20, {body(300, 100, 60, 160)})[0], 2);
  EXPECT_EQ(tracker.trackletsStarted(), 2);
}

TEST(PersonTracker, ALostTrackletReachesOnlySoFar) {
  // Standing still, then unseen for 12 frames (within the lifetime): a body
  // three box sizes away is someone else, one at the same place is not.
  for (const auto& [x, continues] : {std::pair{400.0, false}, std::pair{105.0, true}}) {
    PersonTracker tracker;
    for (int i = 0; i < 5; ++i) tracker.update(i, {body(100, 100, 60, 160)});
    EXPECT_EQ(tracker.update(16, {body(x, 100, 60, 160)})[0] == 1, continues) << x;
  }
  // After such a gap a body must also look alike.
  PersonTracker tracker;
  for (int i = 0; i < 5; ++i) tracker.update(i, {body(100, 100, 60, 160, colour(3))});
  std::vector<float> half = colour(3);
  half[3] = 0.7f, half[4] = 0.714f;  // likeness 0.7 with colour(3)
  EXPECT_EQ(tracker.update(16, {body(105, 100, 60, 160, half)})[0], 1);
  PersonTracker again;
  for (int i = 0; i < 5; ++i) again.update(i, {body(100, 100, 60, 160, colour(3))});
  half[3] = 0.5f, half[4] = 0.866f;  // 0.5: enough the next frame, not after a gap
  EXPECT_EQ(again.update(16, {body(105, 100, 60, 160, half)})[0], 2);
}

TEST(PersonTracker, SomeoneElseInATrackletsPlaceDoesNotTakeItOver) {
  // Where two people cross, the one behind is hidden for a few frames and
  // the one in front stands where it was predicted. A body that looks only
  // 0.45 alike starts a tracklet of its own; the hidden one, seen again,
  // continues its tracklet.
  PersonTracker tracker;
  for (int i = 0; i < 5; ++i) tracker.update(i, {body(100, 100, 60, 160, colour(3))});
  std::vector<float> other = colour(3);
  other[3] = 0.45f, other[4] = 0.893f;
  EXPECT_EQ(tracker.update(5, {body(100, 100, 60, 160, other)})[0], 2);
  EXPECT_EQ(tracker.update(7, {body(102, 100, 60, 160, colour(3)), body(130, 100, 60, 160, other)}),
            (std::vector<int64_t>{1, 2}));
}

TEST(PersonTracker, ADoubtfulSightingDoesNotTeachTheLook) {
  // A tracklet in one colour continues for ten frames on a body only 0.55
  // alike. Had it learnt from those, its look would have drifted towards
  // that body's other colour, and a body of that colour alone would
  // continue it; as it is, that body is someone else.
  PersonTracker tracker;
  for (int i = 0; i < 5; ++i) tracker.update(i, {body(100, 100, 60, 160, colour(3))});
  std::vector<float> doubtful = colour(3);
  doubtful[3] = 0.55f, doubtful[4] = 0.835f;
  for (int i = 5; i < 15; ++i) EXPECT_EQ(tracker.update(i, {body(100, 100, 60, 160, doubtful)})[0], 1) << i;
  EXPECT_EQ(tracker.update(15, {body(100, 100, 60, 160, colour(4))})[0], 2);
}

TEST(PersonTracker, EveryBodyGetsATrackletAndFarOrUnlikeBodiesStartNewOnes) {
  PersonTracker tracker;
  tracker.update(0, {body(100, 100, 60, 160, colour(2))});
  // Far away, a different size, a different look: three new tracklets.
  const std::vector<int64_t> ids = tracker.update(1, {body(900, 100, 60, 160, colour(2)), body(100, 100, 200, 500, colour(2)),
                                                      body(102, 100, 60, 160, colour(9))});
  EXPECT_EQ(ids, (std::vector<int64_t>{2, 3, 4}));
}

TEST(PersonTracker, TheFaceTraceDecidesBetweenTwoEquallyPlacedBodies) {
  PersonTracker tracker;
  tracker.update(0, {body(100, 100, 60, 160, {}, 7), body(160, 100, 60, 160, {}, 8)});
  // Both bodies now stand between the two, equally near each prediction.
  const std::vector<int64_t> ids = tracker.update(1, {body(130, 100, 60, 160, {}, 8), body(130, 100, 60, 160, {}, 7)});
  EXPECT_EQ(ids, (std::vector<int64_t>{2, 1}));
}

TrackletSummary summary(int64_t id, int64_t first, int64_t last, std::vector<float> look,
                        std::vector<int64_t> faceTraces = {}) {
  std::vector<int64_t> frames;
  for (int64_t f = first; f <= last; ++f) frames.push_back(f);
  return TrackletSummary{id, first, last, last - first + 1, frames, std::move(look), std::move(faceTraces)};
}

// A tracklet seen in every other frame from `first` to `last`.
TrackletSummary alternate(int64_t id, int64_t first, int64_t last, std::vector<float> look,
                          std::vector<int64_t> faceTraces) {
  TrackletSummary s = summary(id, first, last, std::move(look), std::move(faceTraces));
  s.frames.clear();
  for (int64_t f = first; f <= last; f += 2) s.frames.push_back(f);
  s.sightings = static_cast<int64_t>(s.frames.size());
  return s;
}

TEST(LinkTracklets, WhoIsLinkedToWhom) {
  // Blends of two colours: likeness 0.8 between `look(0.6)` and colour(1).
  auto blend = [](double a) {
    std::vector<float> v(kSignatureSize, 0.0f);
    for (size_t start : {size_t{0}, static_cast<size_t>(kFineStart)}) {
      v[start + 1] = static_cast<float>(a);
      v[start + 2] = static_cast<float>(std::sqrt(1 - a * a));
    }
    return v;
  };
  // One colour frame to frame and another for returns: dark clothes that
  // only the finer grey levels tell apart, and the reverse.
  auto split = [](int coarse, int fine) {
    std::vector<float> v(kSignatureSize, 0.0f);
    v[static_cast<size_t>(coarse)] = 1.0f;
    v[static_cast<size_t>(kFineStart + fine)] = 1.0f;
    return v;
  };
  struct Case {
    const char* name;
    std::vector<TrackletSummary> tracklets;
    std::map<int64_t, int64_t> persons;
  };
  const Case cases[] = {
      {"a return that looks the same",
       {summary(1, 0, 20, colour(1)), summary(2, 0, 50, colour(5)), summary(3, 60, 90, colour(1))},
       {{1, 1}, {2, 2}, {3, 1}}},
      {"a return that looks different stays apart",
       {summary(1, 0, 20, colour(1)), summary(2, 60, 90, colour(4))},
       {{1, 1}, {2, 2}}},
      {"returns are judged on the finer grey levels: alike there",
       {summary(1, 0, 20, split(kColourBins, kColourBins + 1)), summary(2, 60, 90, split(kColourBins + 1, kColourBins + 1))},
       {{1, 1}, {2, 1}}},
      {"and apart there",
       {summary(1, 0, 20, split(kColourBins, kColourBins + 1)), summary(2, 60, 90, split(kColourBins, kColourBins + 3))},
       {{1, 1}, {2, 2}}},
      {"two who left and look alike: the return is not linked",
       {summary(1, 0, 20, blend(0.95)), summary(2, 0, 30, blend(0.9)), summary(3, 60, 90, colour(1))},
       {{1, 1}, {2, 2}, {3, 3}}},
      {"tracklets that share frames are never one person",
       {summary(1, 0, 20, colour(1)), summary(2, 20, 40, colour(1))},
       {{1, 1}, {2, 2}}},
      {"too short to judge",
       {summary(1, 0, 20, colour(1)), summary(2, 30, 31, colour(1))},
       {{1, 1}, {2, 2}}},
      {"the same face trace links tracklets of different looks",
       {summary(1, 0, 20, colour(1), {4}), summary(2, 25, 40, colour(6), {4, 9})},
       {{1, 1}, {2, 1}}},
      {"two tracklets that took turns on one body",
       {alternate(1, 0, 40, colour(1), {4}), alternate(2, 1, 41, colour(6), {4})},
       {{1, 1}, {2, 1}}},
      {"but not tracklets that share many frames",
       {summary(1, 0, 20, colour(1), {4}), summary(2, 10, 40, colour(6), {4})},
       {{1, 1}, {2, 2}}},
      {"one frame in 21 in common: a second pose on one body",
       {summary(1, 0, 20, colour(1), {4}), summary(2, 20, 60, colour(6), {4})},
       {{1, 1}, {2, 1}}},
      {"persons numbered as they first appear, whatever the tracklet ids",
       {summary(9, 50, 60, colour(1)), summary(4, 0, 10, colour(3)), summary(7, 20, 30, colour(5))},
       {{4, 1}, {7, 2}, {9, 3}}},
  };
  for (const Case& c : cases) EXPECT_EQ(linkTracklets(c.tracklets), c.persons) << c.name;

  // A later return only continues a person who is gone.
  LinkOptions shortGap;
  shortGap.maxGapFrames = 20;
  EXPECT_EQ(linkTracklets({summary(1, 0, 20, colour(1)), summary(2, 60, 90, colour(1))}, shortGap),
            (std::map<int64_t, int64_t>{{1, 1}, {2, 2}}));
}

TEST(TrackletLog, SummariesGatherSpansFaceTracesAndTheMeanLook) {
  TrackletLog log;
  log.add(3, 5, body(0, 0, 10, 10, colour(1), 8));
  log.add(4, 5, body(0, 0, 10, 10, colour(2), 2));
  log.add(6, 5, body(0, 0, 10, 10, {}, 8));
  log.add(6, 6, body(0, 0, 10, 10));
  const std::vector<TrackletSummary> s = log.summaries();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].id, 5);
  EXPECT_EQ(s[0].firstFrame, 3);
  EXPECT_EQ(s[0].lastFrame, 6);
  EXPECT_EQ(s[0].sightings, 3);
  EXPECT_EQ(s[0].faceTraces, (std::vector<int64_t>{2, 8}));
  EXPECT_EQ(s[0].frames, (std::vector<int64_t>{3, 4, 6}));
  EXPECT_NEAR(likeness(s[0].appearance, s[0].appearance), 1.0, 1e-6);
  EXPECT_NEAR(s[0].appearance[1], std::sqrt(0.5), 1e-6);
  EXPECT_NEAR(returnLikeness(s[0].appearance, s[0].appearance), 1.0, 1e-6);
  EXPECT_NEAR(s[0].appearance[kFineStart + 1], std::sqrt(0.5), 1e-6);
  EXPECT_TRUE(s[1].appearance.empty());
}

// A BGRA picture of a person: a shirt and trousers of given colours on grey.
struct Picture {
  int width, height;
  std::vector<uint8_t> pixels;
  Picture(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h * 4, 128) {}
  void fill(int x0, int y0, int x1, int y1, uint8_t b, uint8_t g, uint8_t r) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
        p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
      }
  }
  facepose::ImageView view() const { return {pixels.data(), width, height, static_cast<int64_t>(width) * 4}; }
};

// A standing person whose shoulders are at (x, y) and (x + w, y).
facepose::PoseResult standing(double x, double y, double w) {
  using facepose::Joint;
  facepose::PoseResult p;
  p.bbox = {static_cast<int64_t>(x - 0.3 * w), static_cast<int64_t>(y - 0.8 * w), static_cast<int64_t>(1.6 * w),
            static_cast<int64_t>(4.2 * w)};
  p.keypoints = {{Joint::LeftShoulder, x + w, y, 0.9f},       {Joint::RightShoulder, x, y, 0.9f},
                 {Joint::LeftHip, x + 0.9 * w, y + 1.5 * w, 0.9f}, {Joint::RightHip, x + 0.1 * w, y + 1.5 * w, 0.9f},
                 {Joint::LeftKnee, x + 0.9 * w, y + 2.6 * w, 0.9f}, {Joint::RightKnee, x + 0.1 * w, y + 2.6 * w, 0.9f}};
  return p;
}

TEST(BodySignature, SameClothesLookAlikeAtAnySizeOtherClothesDoNot) {
  Picture image(400, 300);
  // Red shirt, blue trousers, small; the same, large; green shirt, blue trousers.
  image.fill(20, 50, 60, 110, 30, 30, 200);
  image.fill(20, 110, 60, 154, 200, 40, 30);
  image.fill(100, 20, 200, 170, 30, 30, 200);
  image.fill(100, 170, 200, 280, 200, 40, 30);
  image.fill(260, 50, 300, 110, 40, 180, 40);
  image.fill(260, 110, 300, 154, 200, 40, 30);
  const std::vector<float> small = bodySignature(image.view(), standing(20, 50, 40));
  const std::vector<float> large = bodySignature(image.view(), standing(100, 20, 100));
  const std::vector<float> green = bodySignature(image.view(), standing(260, 50, 40));
  ASSERT_EQ(small.size(), static_cast<size_t>(kSignatureSize));
  EXPECT_NEAR(likeness(small, small), 1.0, 1e-5);
  EXPECT_GT(likeness(small, large), 0.9);
  // The trousers alone agree: one part of three shown.
  EXPECT_NEAR(likeness(small, green), 1.0 / 3, 0.05);
}

TEST(BodySignature, AJacketOfTwoColoursIsToldFromOneOfEither) {
  // Red above navy, all red, all navy; the same blue trousers. Whole-torso
  // histograms put the first at about 0.85 to both others, the threshold
  // for linking a return; by halves it is well below.
  Picture image(400, 300);
  image.fill(20, 50, 60, 80, 30, 30, 200);
  image.fill(20, 80, 60, 110, 90, 30, 20);
  image.fill(120, 50, 160, 110, 30, 30, 200);
  image.fill(220, 50, 260, 110, 90, 30, 20);
  for (int x : {20, 120, 220}) image.fill(x, 110, x + 40, 154, 200, 40, 30);
  const std::vector<float> twoTone = bodySignature(image.view(), standing(20, 50, 40));
  const std::vector<float> red = bodySignature(image.view(), standing(120, 50, 40));
  const std::vector<float> navy = bodySignature(image.view(), standing(220, 50, 40));
  EXPECT_LT(likeness(twoTone, red), 0.8);
  EXPECT_LT(likeness(twoTone, navy), 0.8);
  EXPECT_GT(likeness(twoTone, red), 0.5);  // the chest and the trousers agree
}

TEST(BodySignature, DarkClothesLookAlikeFrameToFrameAndApartForReturns) {
  // A black coat (brightness 0.05) and a dark grey one (0.2) over the same
  // blue trousers: one grey level of four, two apart of the eight.
  Picture image(400, 300);
  image.fill(20, 50, 60, 110, 13, 13, 13);
  image.fill(120, 50, 160, 110, 51, 51, 51);
  for (int x : {20, 120}) image.fill(x, 110, x + 40, 154, 200, 40, 30);
  const std::vector<float> black = bodySignature(image.view(), standing(20, 50, 40));
  const std::vector<float> grey = bodySignature(image.view(), standing(120, 50, 40));
  EXPECT_NEAR(likeness(black, grey), 1.0, 1e-5);
  EXPECT_NEAR(returnLikeness(black, grey), 1.0 / 3, 0.05);  // the trousers alone
  EXPECT_NEAR(returnLikeness(black, black), 1.0, 1e-5);

  // A grey coat and the same a little lighter, across the edge between two
  // of the eight levels (brightness 0.38 and 0.40): still alike for returns.
  Picture relit(400, 300);
  relit.fill(20, 50, 60, 110, 97, 97, 97);
  relit.fill(120, 50, 160, 110, 102, 102, 102);
  for (int x : {20, 120}) relit.fill(x, 110, x + 40, 154, 200, 40, 30);
  EXPECT_GT(returnLikeness(bodySignature(relit.view(), standing(20, 50, 40)),
                           bodySignature(relit.view(), standing(120, 50, 40))),
            0.95);
}

TEST(BodySignature, APersonStoredSidewaysLooksAsWhenStoredUpright) {
  // A red-over-navy jacket and blue trousers, and the same picture stored
  // turned so that `turns` quarter turns clockwise show it upright, with the
  // pose in the stored pixels: the signature taken as the clip is shown is
  // the upright one. Taken on the stored frame it is not (the parts are
  // placed by an upright person's joints).
  Picture upright(400, 300);
  upright.fill(20, 50, 60, 80, 30, 30, 200);
  upright.fill(20, 80, 60, 110, 90, 30, 20);
  upright.fill(20, 110, 60, 154, 200, 40, 30);
  const facepose::PoseResult pose = standing(20, 50, 40);
  const std::vector<float> expected = bodySignature(upright.view(), pose);
  ASSERT_EQ(expected.size(), static_cast<size_t>(kSignatureSize));
  for (int turns = 1; turns < 4; ++turns) {
    facepose::Image stored;
    ASSERT_TRUE(facepose::turnImage(upright.view(), 4 - turns, stored));
    const double w = stored.width(), h = stored.height();
    facepose::PoseResult storedPose = pose;
    const facepose::Box box = facepose::frameFromTurned(facepose::boxOf(pose.bbox), turns, w, h);
    storedPose.bbox = {std::llround(box.x), std::llround(box.y), std::llround(box.w), std::llround(box.h)};
    for (facepose::KeypointResult& k : storedPose.keypoints) {
      const facepose::Point p = facepose::frameFromTurned(facepose::Point{k.x, k.y}, turns, w, h);
      k.x = p.x;
      k.y = p.y;
    }
    auto shown = bodySignatures(stored.view(), {storedPose}, turns);
    ASSERT_TRUE(shown) << shown.error().message;
    ASSERT_EQ(shown->size(), 1u);
    EXPECT_EQ(shown->front(), expected) << turns;
    auto asStored = bodySignatures(stored.view(), {storedPose}, 0);
    ASSERT_TRUE(asStored);
    EXPECT_LT(likeness(asStored->front(), expected), 0.9) << turns;
  }
}

TEST(BodySignature, ABodyOutsideTheImageHasNone) {
  Picture image(100, 100);
  EXPECT_TRUE(bodySignature(image.view(), standing(300, 300, 40)).empty());
  // A pose without joints falls back on its box.
  facepose::PoseResult boxOnly;
  boxOnly.bbox = {10, 10, 60, 80};
  EXPECT_EQ(bodySignature(image.view(), boxOnly).size(), static_cast<size_t>(kSignatureSize));
}

facepose::PoseResult poseAt(int64_t x) {
  facepose::PoseResult p;
  p.bbox = {x, 20, 50, 120};
  p.keypoints = {{facepose::Joint::Nose, static_cast<double>(x) + 25.5, 30.25, 0.75f},
                 {facepose::Joint::LeftHip, static_cast<double>(x) + 30, 80, 0.5f}};
  return p;
}

TEST(PeopleFiles, RecordsFromTrackedFramesReadBackAndAsCsv) {
  std::vector<TrackedFrame> frames(2);
  frames[0].frame = 0;
  frames[0].faces = {TrackedFace{{110, 22, 30, 30, 0.875f}, 3}};
  frames[0].poses = {poseAt(100), poseAt(300)};
  frames[0].tracklets = {1, 2};
  frames[0].poseFaces = {0, std::nullopt};
  frames[1].frame = 4;
  frames[1].poses = {poseAt(305)};
  frames[1].tracklets = {5};
  frames[1].poseFaces = {std::nullopt};
  const facepose::PeopleFile people = peopleRecord(frames, {{1, 2}, {2, 1}, {5, 1}}, 10.0, 6);

  ASSERT_EQ(people.frames.size(), 2u);
  ASSERT_EQ(people.frames[0].people.size(), 2u);
  // Listed by person.
  EXPECT_EQ(people.frames[0].people[0].person, 1);
  EXPECT_EQ(people.frames[0].people[0].pose.bbox.x, 300);
  EXPECT_EQ(people.frames[0].people[1].faceTrace, 3);
  EXPECT_DOUBLE_EQ(people.frames[1].timeSeconds.value_or(-1), 0.4);
  EXPECT_EQ(people.persons, (std::vector<facepose::PersonSpan>{{1, 0, 4, 2, 0.2}, {2, 0, 0, 1, 0.1}}));

  std::string text;
  facepose::StringSink sink(text);
  facepose::JsonWriter json(sink);
  facepose::writePeopleJson(json, people);
  const auto back = facepose::readPeopleJson(facepose::InputText(text));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, people);

  const std::string csv = facepose::peopleCsv(people);
  const std::string header = csv.substr(0, csv.find('\n'));
  EXPECT_EQ(header.rfind("frame,time_seconds,person,face_trace,face_x,face_y,face_w,face_h,pose_x,pose_y,pose_w,pose_h,"
                         "nose_x,nose_y,nose_c,leftEye_x,",
                         0),
            0u);
  EXPECT_EQ(std::count(header.begin(), header.end(), ','), 12 + 3 * 17 - 1);
  EXPECT_NE(header.find(",rightAnkle_x,rightAnkle_y,rightAnkle_c"), std::string::npos);
  // Person 2 with a face; person 1 without: empty face cells; joints not seen empty.
  EXPECT_NE(csv.find("\n0,0.0,2,3,110,22,30,30,100,20,50,120,125.5,30.25,0.75,,,,"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\n4,0.4,1,,,,,,305,20,50,120,330.5,30.25,0.75,"), std::string::npos) << csv;
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4);

  // A stream without a rate: the times its timestamps give (frame 4 shown
  // at 0.5 s), else nothing; people.json then holds 0.
  frames[1].seconds = 0.5;
  const facepose::PeopleFile noRate = peopleRecord(frames, {{1, 2}, {2, 1}, {5, 1}}, 0.0, 6);
  const std::string noRateCsv = facepose::peopleCsv(noRate);
  EXPECT_NE(noRateCsv.find("\n0,,2,3,"), std::string::npos) << noRateCsv;
  EXPECT_NE(noRateCsv.find("\n4,0.5,1,,"), std::string::npos) << noRateCsv;
  std::string noRateText;
  facepose::StringSink noRateSink(noRateText);
  facepose::JsonWriter noRateJson(noRateSink);
  facepose::writePeopleJson(noRateJson, noRate);
  EXPECT_NE(noRateText.find("\"time_seconds\": 0"), std::string::npos) << noRateText;
}

TEST(PeopleFiles, TheCsvOfALongClipComesInChunksThatMakeTheWholeText) {
  // 10000 frames of one person with all 17 joints: over 3 MB of rows.
  facepose::PeopleFile people;
  people.fps = 25;
  for (int64_t i = 0; i < 10000; ++i) {
    facepose::PeopleFrame frame;
    frame.frame = i;
    frame.timeSeconds = static_cast<double>(i) / 25;
    facepose::PersonInFrame p;
    p.person = 1;
    p.pose.bbox = {static_cast<int64_t>(i % 500), 20, 50, 120};
    for (int k = 0; k < facepose::kJointCount; ++k)
      p.pose.keypoints.push_back({static_cast<facepose::Joint>(k), 100.25 + static_cast<double>(i), 30.5 + k, 0.75f});
    frame.people.push_back(std::move(p));
    people.frames.push_back(std::move(frame));
  }
  struct Chunks final : facepose::ByteSink {
    void append(std::string_view bytes) override { parts.emplace_back(bytes); }
    std::vector<std::string> parts;
  } chunks;
  facepose::writePeopleCsv(chunks, people);
  std::string joined;
  size_t largest = 0;
  for (const std::string& part : chunks.parts) {
    joined += part;
    largest = std::max(largest, part.size());
  }
  const std::string whole = facepose::peopleCsv(people);
  EXPECT_EQ(joined, whole);
  EXPECT_GT(chunks.parts.size(), 2u) << whole.size() << " bytes in one piece";
  EXPECT_LT(largest, (size_t{1} << 20) + 4096) << "a chunk is about a megabyte";
  for (const std::string& part : chunks.parts) EXPECT_EQ(part.back(), '\n') << "a chunk ends between rows";
  // Every frame's row once, in order: no chunk lost, doubled or moved.
  std::istringstream lines(joined);
  std::string line;
  std::getline(lines, line);  // the header
  for (int64_t frame = 0; std::getline(lines, line); ++frame)
    ASSERT_EQ(line.rfind(std::to_string(frame) + ",", 0), 0u) << "row " << frame << ": " << line.substr(0, 40);
  EXPECT_NE(joined.find("\n9999,399.96,1,,,,,,499,20,50,120,10099.25,30.5,0.75,10099.25,31.5,0.75,"),
            std::string::npos);
  EXPECT_EQ(std::count(joined.begin(), joined.end(), '\n'), 10001);
}

TEST(PeopleFiles, APersonIsOnScreenForTheTimesOfTheFramesSeen) {
  // Each frame lasts until the next frame of the video is shown; one frame
  // period where the next is not the next frame, or is not there.
  auto framesAt = [](std::vector<std::pair<int64_t, double>> times, std::vector<int64_t> withPerson) {
    std::vector<facepose::PeopleFrame> frames;
    for (const auto& [frame, seconds] : times) {
      facepose::PeopleFrame f;
      f.frame = frame;
      f.timeSeconds = seconds;
      if (std::find(withPerson.begin(), withPerson.end(), frame) != withPerson.end())
        f.people = {{1, poseAt(100), std::nullopt, std::nullopt}};
      frames.push_back(std::move(f));
    }
    return frames;
  };
  const std::vector<std::pair<int64_t, double>> varying{{0, 0}, {1, 0.04}, {2, 0.12}, {3, 0.24}};
  struct Case {
    const char* what;
    std::vector<std::pair<int64_t, double>> times;
    std::vector<int64_t> seen;
    double fps;
    double seconds;
  } cases[] = {
      {"steady 25 fps: frames over the rate, exactly", {{0, 0}, {1, 0.04}, {2, 0.08}}, {0, 1, 2}, 25, 3 / 25.0},
      {"steady 30 fps", {{0, 0}, {1, 1 / 30.0}, {2, 2 / 30.0}, {3, 0.1}}, {0, 1, 2, 3}, 30, 4 / 30.0},
      {"varying rate, every frame", varying, {0, 1, 2, 3}, 25, 0.28},
      {"varying rate, the middle frames", varying, {1, 2}, 25, 0.2},
      {"a gap in the frames: a period", {{0, 0}, {5, 0.2}}, {0, 5}, 25, 0.08},
      {"times that do not advance: a period each", {{0, 0}, {1, 0}}, {0, 1}, 25, 0.08},
      {"a pause in the recording: at most 10 periods", {{0, 0}, {1, 3600}}, {0}, 25, 0.4},
      {"no rate", varying, {0, 1, 2, 3}, 0, 0},
  };
  for (const Case& c : cases) {
    const std::vector<facepose::PersonSpan> spans = facepose::personSpans(framesAt(c.times, c.seen), c.fps);
    ASSERT_EQ(spans.size(), 1u) << c.what;
    EXPECT_EQ(spans[0].secondsSeen, c.seconds) << c.what;
    EXPECT_EQ(spans[0].framesSeen, static_cast<int64_t>(c.seen.size())) << c.what;
  }
}

TEST(PeopleFiles, APersonWithTwoPosesInAFrameIsSeenThereOnce) {
  std::vector<facepose::PeopleFrame> frames(2);
  frames[0].frame = 0;
  frames[0].people = {{1, poseAt(100), std::nullopt, std::nullopt}, {1, poseAt(110), std::nullopt, std::nullopt}};
  frames[1].frame = 1;
  frames[1].people = {{1, poseAt(100), std::nullopt, std::nullopt}};
  EXPECT_EQ(facepose::personSpans(frames, 25.0), (std::vector<facepose::PersonSpan>{{1, 0, 1, 2, 0.08}}));
  EXPECT_FALSE(facepose::seenForASecond({1, 0, 1, 2, 0.08}, 25.0));
  EXPECT_TRUE(facepose::seenForASecond({1, 0, 9, 10, 0}, 0.0));
}

TEST(PeopleFiles, ABrokenFileIsNamedWhereItIsWrong) {
  const auto bad = facepose::readPeopleJson(facepose::InputText(
      R"({"fps": 10.0, "frame_count": 1, "persons": [], "frames": [{"frame": 0, "time_seconds": 0.0, "people": [{"person": 1}]}]})"));
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("frames[0].people[0]"), std::string::npos) << bad.error().message;
  EXPECT_NE(bad.error().message.find("pose"), std::string::npos) << bad.error().message;
}

}  // namespace
}  // namespace track
