// track's face tracker and its files, without video.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "face_tracker.h"
#include "trace_files.h"
#include "track_output.h"

namespace track {
namespace {

// A square detection, a reported one unless `weak` is set. The tests below rely on the default
// side of 40 px when they choose how far a face moves.
FaceDetection face(double x, double y, double side = 40, bool weak = false) {
  return FaceDetection{Box{x, y, side, side}, weak};
}

// Feeds the tracker one frame after the other; returns the ids.
std::vector<std::vector<std::optional<int64_t>>> run(FaceTracker& tracker,
                                                     const std::vector<std::vector<FaceDetection>>& frames) {
  // One list for each frame, with an id for each face in the order given; a face that belongs to
  // no trace has no value.
  std::vector<std::vector<std::optional<int64_t>>> ids;
  // The tracker carries its traces from one call to the next, so the frames must be fed in order,
  // and a frame without faces counts as a miss.
  for (const auto& f : frames) ids.push_back(tracker.update(f));
  return ids;
}

TEST(FaceTracker, AMovingFaceKeepsItsId) {
  FaceTracker tracker;
  std::vector<std::vector<FaceDetection>> frames;
  // A step of 3 px leaves boxes 40 px wide with an overlap (IoU) above 0.8 from frame to frame. By
  // the last frame the face is 177 px from its start, so the trace has to move along with it.
  for (int i = 0; i < 60; ++i) frames.push_back({face(100 + 3 * i, 200 + std::sin(i / 5.0) * 4)});
  for (const auto& ids : run(tracker, frames)) {
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0], 1);
  }
  EXPECT_EQ(tracker.tracesStarted(), 1);
}

TEST(FaceTracker, NeighboursKeepTheirOwnIdsWhateverTheirOrder) {
  // Two faces side by side, listed in either order from frame to frame.
  FaceTracker tracker;
  for (int i = 0; i < 30; ++i) {
    FaceDetection left = face(100 + i, 100), right = face(150 + i, 100);
    // Frame 0 lists the left face first, which gives it id 1. Odd frames list the right one first,
    // and the swap below puts their ids back in left, right order for the checks.
    auto ids = i % 2 ? tracker.update({right, left}) : tracker.update({left, right});
    if (i % 2) std::swap(ids[0], ids[1]);
    EXPECT_EQ(ids[0], 1) << "frame " << i;
    EXPECT_EQ(ids[1], 2) << "frame " << i;
  }
}

TEST(FaceTracker, AShortMissKeepsTheIdALongOneDoesNot) {
  // The limit given to the tracker below is 30 missed frames: after exactly 30 the id is kept,
  // after 31 the face starts trace 2.
  struct Case {
    int hidden;
    int64_t idAfter;
  } cases[] = {{5, 1}, {30, 1}, {31, 2}};
  for (const Case& c : cases) {
    FaceTracker tracker(TrackerOptions{0.3, 0.5, 30});
    // Moving right 4 px a frame; hidden, then back where it was heading.
    int frame = 0;
    for (; frame < 20; ++frame) ASSERT_EQ(tracker.update({face(100 + 4 * frame, 100)})[0], 1);
    for (int i = 0; i < c.hidden; ++i, ++frame) EXPECT_TRUE(tracker.update({}).empty());
    // The frame number went on while the face was hidden. After 30 misses it is 50, so the face is
    // at x = 300, while it was last seen at 176: the boxes no longer touch, and only a predicted
    // position can join them.
    EXPECT_EQ(tracker.update({face(100 + 4 * frame, 100)})[0], c.idAfter) << "hidden " << c.hidden << " frames";
  }
}

// A trace seen once is tentative (after DeepSORT's and ByteTrack's tentative
// tracks): missed for more than two frames, it ends, so that it cannot take the face of someone
// passing the same spot later (fast walkers at low frame rates leave one
// such trace a frame). Seen twice, it waits the full 30 frames.
TEST(FaceTracker, ATraceSeenOnceEndsSooner) {
  struct Case {
    int seen;
    int hidden;
    int64_t idAfter;
  } cases[] = {{1, 2, 1}, {1, 3, 2}, {2, 3, 1}, {2, 30, 1}};
  for (const Case& c : cases) {
    // The default options are used, and the last case shows that they too allow 30 missed frames.
    FaceTracker tracker;
    // The face stays on one spot, so its overlap is full each time and only the numbers of
    // sightings and misses decide the id.
    for (int i = 0; i < c.seen; ++i) ASSERT_EQ(tracker.update({face(100, 100)})[0], 1);
    for (int i = 0; i < c.hidden; ++i) EXPECT_TRUE(tracker.update({}).empty());
    EXPECT_EQ(tracker.update({face(100, 100)})[0], c.idAfter) << "seen " << c.seen << ", hidden " << c.hidden;
  }
}

TEST(FaceTracker, WeakFacesKeepTracesButStartNone) {
  // One tracker serves all the steps, and each relies on the traces and misses left by those
  // before it, so their order matters.
  FaceTracker tracker;
  // A weak face alone starts nothing.
  EXPECT_EQ(tracker.update({face(300, 300, 40, true)})[0], std::nullopt);
  EXPECT_EQ(tracker.tracesStarted(), 0);
  // A trace seen in the frame before is continued by a weak face on it...
  EXPECT_EQ(tracker.update({face(100, 100)})[0], 1);
  EXPECT_EQ(tracker.update({face(101, 100, 40, true)})[0], 1);
  // ...but one that missed a frame needs a reported face.
  EXPECT_TRUE(tracker.update({}).empty());
  EXPECT_EQ(tracker.update({face(102, 100, 40, true)})[0], std::nullopt);
  // The weak face refused above did not end the trace: seen twice before, it is no longer
  // tentative, and a reported face takes it up after two misses.
  EXPECT_EQ(tracker.update({face(102, 100)})[0], 1);
  // A weak face must overlap its trace more than a reported one.
  EXPECT_EQ(tracker.update({face(120, 100, 40, true)})[0], std::nullopt);  // IoU about 0.4
}

TEST(FaceTracker, NewFacesGetNewIdsNeverReused) {
  // The last option allows two missed frames, so the three empty updates below are just enough to
  // end trace 1.
  FaceTracker tracker(TrackerOptions{0.3, 0.5, 2});
  EXPECT_EQ(tracker.update({face(0, 0)})[0], 1);
  for (int i = 0; i < 3; ++i) tracker.update({});  // trace 1 ends
  // The first face lies exactly where trace 1 was, yet gets id 2, as the ended trace is not
  // revived.
  EXPECT_EQ(tracker.update({face(0, 0), face(500, 500)}), (std::vector<std::optional<int64_t>>{2, 3}));
  // Counts the traces ever started, the ended one included.
  EXPECT_EQ(tracker.tracesStarted(), 3);
}

TEST(TrackFiles, WhatTrackWritesIdjoinReads) {
  std::vector<TrackedFrame> frames(2);
  frames[0].frame = 0;
  frames[0].faces = {TrackedFace{facepose::FaceResult{10, 20, 30, 40, 0.75f}, 1},
                     TrackedFace{facepose::FaceResult{100, 20, 30, 40, 0.5f}, 2}};
  facepose::PoseResult pose;
  pose.bbox = {5, 6, 70, 80};
  pose.keypoints = {{facepose::Joint::Nose, 25.5, 40.25, 0.9f}, {facepose::Joint::LeftEye, 20, 35, 0.8f}};
  frames[0].poses = {pose};
  frames[1].frame = 3;  // frames without an image leave gaps
  frames[1].faces = {TrackedFace{facepose::FaceResult{12, 20, 30, 40, 0.7f}, 1}};

  std::string text;
  facepose::StringSink sink(text);
  facepose::JsonWriter json(sink);
  // The count of 4 is given apart from the two records: it covers frames 0 to 3, also those that
  // left no record, and is read back as frame_count.
  facepose::writeFaceTracedJson(json, faceTracedRecord(frames, 25.0, 4));
  auto faces = facepose::readFaceTraced(facepose::InputText(text));
  ASSERT_TRUE(faces) << faces.error().message;
  EXPECT_EQ(faces->status, "ok");
  EXPECT_EQ(faces->frame_count, 4);
  ASSERT_EQ(faces->frames.size(), 2u);
  EXPECT_EQ(faces->frames[1].frame_number, 3);
  EXPECT_DOUBLE_EQ(faces->frames[1].time_seconds, 3 / 25.0);
  // face_number is the face's place in its frame, counted from 0, and differs from its trace id:
  // the second face is number 1 in trace 2.
  EXPECT_EQ(faces->frames[0].faces[1].face_number, 1);
  EXPECT_EQ(faces->frames[0].faces[1].trace_id, 2);
  EXPECT_EQ(faces->frames[0].faces[0].bbox, (facepose::BBox{10, 20, 30, 40}));
  ASSERT_EQ(faces->traces.size(), 2u);
  // Trace 1 has a point in frame 0 and one in frame 3; the gap between them adds none.
  ASSERT_EQ(faces->traces.at("1").path.size(), 2u);
  EXPECT_EQ(faces->traces.at("1").path[1].frame, 3);
  EXPECT_EQ(faces->traces.at("1").path[1].bbox.x, 12);

  // The sink still writes into text, so emptying it is enough to reuse both. Without this the
  // second document would follow the first in one string.
  text.clear();
  facepose::JsonWriter json2(sink);
  facepose::writePoseJson(json2, poseRecord(frames, 25.0, 4));
  auto poses = facepose::readPoseJson(facepose::InputText(text));
  ASSERT_TRUE(poses) << poses.error().message;
  ASSERT_EQ(poses->frames.size(), 2u);
  EXPECT_EQ(poses->frames[1].frame, 3);
  ASSERT_EQ(poses->frames[0].persons.size(), 1u);
  EXPECT_EQ(poses->frames[0].persons[0].bbox, (facepose::BBox{5, 6, 70, 80}));
  EXPECT_EQ(poses->frames[0].persons[0].keypoints[0].name, "nose");
  EXPECT_EQ(poses->frames[0].persons[0].keypoints[0].x, 25.5);
  EXPECT_EQ(poses->frames[0].persons[0].keypoints[0].confidence, 0.9f);
  EXPECT_TRUE(poses->frames[1].persons.empty());
}

// Frames from (frame, face trace, body tracklet) sightings; a tracklet of 0
// is a face joined to no body.
std::vector<TrackedFrame> sightings(const std::vector<std::array<int64_t, 3>>& seen) {
  std::vector<TrackedFrame> frames;
  for (const auto& [frame, trace, tracklet] : seen) {
    // A new record starts when the frame number differs from the last one, so the sightings of one
    // frame must stand next to each other.
    if (frames.empty() || frames.back().frame != frame) {
      frames.emplace_back();
      frames.back().frame = frame;
    }
    TrackedFrame& f = frames.back();
    f.faces.push_back(TrackedFace{facepose::FaceResult{10 * trace, 0, 10, 10, 0.9f}, trace});
    if (tracklet == 0) continue;
    f.poses.emplace_back();
    f.tracklets.push_back(tracklet);
    // poses, tracklets and poseFaces grow together, one entry for each body; poseFaces gives the
    // index of the face just added. A face without a body has been skipped above and adds to none
    // of them.
    f.poseFaces.push_back(f.faces.size() - 1);
  }
  return frames;
}

// Flattens the frames into (frame, trace id) pairs in their order, so that a whole case is
// compared at once.
std::vector<std::array<int64_t, 2>> traceIds(const std::vector<TrackedFrame>& frames) {
  std::vector<std::array<int64_t, 2>> out;
  for (const TrackedFrame& f : frames)
    for (const TrackedFace& t : f.faces) out.push_back({f.frame, t.traceId});
  return out;
}

TEST(TrackFiles, FaceTracesAreCarriedOverTheBodiesThatShowThem) {
  struct Case {
    const char* what;
    std::vector<std::array<int64_t, 3>> seen;
    std::vector<std::array<int64_t, 2>> expected;
    // The number of different ids left: in the first case 1, 2 and 5 become 1, which leaves one.
    // In the last, trace 3 becomes 2, the last one seen on body 7, which leaves 1, 2 and 4.
    int64_t traces;
  } cases[] = {
      {"a face turned away, back on the same body: one id, then a third trace too",
       {{0, 1, 7}, {1, 1, 7}, {40, 2, 7}, {41, 2, 7}, {90, 5, 7}},
       {{0, 1}, {1, 1}, {40, 1}, {41, 1}, {90, 1}},
       1},
      {"the new trace is first seen without a body: carried where it first joins one",
       {{0, 1, 7}, {5, 2, 0}, {6, 2, 7}},
       {{0, 1}, {5, 1}, {6, 1}},
       1},
      {"another body's trace is not taken",
       {{0, 1, 7}, {5, 2, 8}},
       {{0, 1}, {5, 2}},
       2},
      {"the earlier trace comes back later elsewhere: never two faces of one id in a frame",
       {{0, 1, 7}, {5, 2, 7}, {6, 1, 8}, {6, 2, 7}},
       {{0, 1}, {5, 2}, {6, 1}, {6, 2}},
       2},
      {"faces joined to no body keep their traces",
       {{0, 1, 0}, {5, 2, 0}},
       {{0, 1}, {5, 2}},
       2},
      {"only the body's last trace is continued",
       {{0, 1, 7}, {3, 2, 8}, {4, 2, 7}, {9, 3, 7}, {9, 4, 9}},
       {{0, 1}, {3, 2}, {4, 2}, {9, 2}, {9, 4}},
       3},
  };
  for (const Case& c : cases) {
    std::vector<TrackedFrame> frames = sightings(c.seen);
    // The call changes the ids in place, so it must come before traceIds reads them.
    EXPECT_EQ(carryFaceTracesOverBodies(frames), c.traces) << c.what;
    EXPECT_EQ(traceIds(frames), c.expected) << c.what;
  }
}

TEST(TrackFiles, ConsoleLines) {
  std::vector<TrackedFrame> frames(2);
  frames[0].frame = 50;
  // Two faces share id 4, so three faces make two traces. Over both frames ids 4 and 7 come up
  // twice each, and the summary lists the lower id first in such a tie.
  frames[0].faces = {TrackedFace{{}, 4}, TrackedFace{{}, 4}, TrackedFace{{}, 7}};
  frames[1].faces = {TrackedFace{{}, 7}};
  frames[1].poses.resize(2);
  EXPECT_EQ(progressLine(frames[0]), "  Frame 50: 3 faces in 2 traces, 0 poses");
  facepose::PeopleFile people;
  people.fps = 10;
  // Only person 2, with 3.1 s, reaches the one second that the summary counts; being longer on
  // screen, it is also listed before person 1.
  people.persons = {{1, 0, 9, 4, 0.4}, {2, 3, 50, 31, 3.1}};
  const OutputPaths paths{"out/face_traced.json", "out/pose.json", "out/people.json", "out/people.csv"};
  // The 9 is printed as the number of traces just as it is given; the frames themselves hold only
  // two ids.
  EXPECT_EQ(summaryLines(frames, 9, people, paths),
            (std::vector<std::string>{"[Track] Frames analyzed: 2", "[Track] Faces: 4 in 9 traces",
                                      "[Track] Longest traces: 4 (2 frames), 7 (2 frames)", "[Track] Poses: 2",
                                      "[Track] Results saved to: out/face_traced.json, out/pose.json",
                                      "[Track] People: 2 (1 seen for 1 s or more)",
                                      "[Track] Longest on screen: 2 (3.1 s, 31 frames), 1 (0.4 s, 4 frames)",
                                      "[Track] People saved to: out/people.json, out/people.csv"}));
  people.persons.clear();
  // Without frames or people the summary keeps its lines, so the longest on screen is still the
  // seventh and says none.
  EXPECT_EQ(summaryLines({}, 0, people, paths)[6], "[Track] Longest on screen: none");
}

}  // namespace
}  // namespace track
