// The real networks on real photographs. Needs the models and the media that
// scripts/setup fetches; a missing file fails the test with that advice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "detection/detectors.h"
#include "detection/inference.h"
#include "detection/model_files.h"
#include "detection/pixel_records.h"
#include "labelled_faces.h"
#include "labelled_sets.h"

namespace facepose {
namespace {

const std::string kMedia = FACEPOSE_MEDIA_DIR;

// The photo at `path`, BGRA, or a failure telling how to get it.
::testing::AssertionResult readPhoto(const std::string& path, cv::Mat& bgra) {
  if (!std::filesystem::exists(path))
    return ::testing::AssertionFailure() << "test media missing: " << path << " (run scripts/setup to fetch it)";
  cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
  if (bgr.empty()) return ::testing::AssertionFailure() << "cannot decode " << path;
  cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
  return ::testing::AssertionSuccess();
}

// A photo of the test media, BGRA.
::testing::AssertionResult loadPhoto(const std::string& name, cv::Mat& bgra) {
  return readPhoto(kMedia + "/" + name, bgra);
}

// True when the face's centre lies in `box`: the face found there.
bool centreIn(const Box& box, const FaceResult& f) { return box.contains(boxOf(f).centre().x, boxOf(f).centre().y); }

ImageView viewOf(const cv::Mat& bgra) {
  return ImageView{bgra.ptr<uint8_t>(), bgra.cols, bgra.rows, static_cast<int64_t>(bgra.step[0])};
}

// One load for the whole suite, reused for every image, as the programs do.
class RealDetectors : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Expected<DetectorFactory> f = DetectorFactory::load();
    if (f) {
      factory_ = new DetectorFactory(std::move(*f));
      detectors_ = new Detectors(factory_->make());
    } else {
      loadError_ = f.error().message;
    }
  }
  static void TearDownTestSuite() {
    delete detectors_;
    delete factory_;
    detectors_ = nullptr;
    factory_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(detectors_, nullptr) << "[ERROR] " << loadError_; }

  static FrameDetections run(const cv::Mat& bgra, Detectors& d = *detectors_) {
    Expected<FrameDetections> found = detectFaceAndPose(*d.face, *d.pose, viewOf(bgra));
    EXPECT_TRUE(found) << found.error().message;
    return found ? std::move(*found) : FrameDetections{};
  }

  static DetectorFactory* factory_;
  static Detectors* detectors_;
  static std::string loadError_;
};

DetectorFactory* RealDetectors::factory_ = nullptr;
Detectors* RealDetectors::detectors_ = nullptr;
std::string RealDetectors::loadError_;

void expectWellFormed(const std::vector<PoseResult>& poses) {
  for (const PoseResult& p : poses) {
    ASSERT_FALSE(p.keypoints.empty());
    size_t last = 0;
    for (size_t i = 0; i < p.keypoints.size(); ++i) {
      const KeypointResult& k = p.keypoints[i];
      EXPECT_GT(k.confidence, 0.3f) << jointName(k.joint);
      const size_t index = jointIndex(k.joint);
      if (i > 0) {
        EXPECT_GT(index, last) << "joint-table order broken at " << jointName(k.joint);
      }
      last = index;
    }
  }
}

// `bgra` turned clockwise by 0-3 quarter turns, in place.
void turnPhoto(cv::Mat& bgra, int clockwiseTurns) {
  if (clockwiseTurns == 1) cv::rotate(bgra, bgra, cv::ROTATE_90_CLOCKWISE);
  if (clockwiseTurns == 2) cv::rotate(bgra, bgra, cv::ROTATE_180);
  if (clockwiseTurns == 3) cv::rotate(bgra, bgra, cv::ROTATE_90_COUNTERCLOCKWISE);
}

// dlib's 43 hand-drawn face boxes against what `faces` finds on their
// photos: a face is found when a reported box overlaps it by IoU >= 0.5.
struct LabelledFaceCount {
  int labelled = 0;
  int matched = 0;
  int reported = 0;
};

// With `clockwiseTurns`, each photo and its boxes are turned by as many
// quarter turns first. With `byCentre`, a face is found when a reported
// face's centre lies in its box (boxes of turned faces overlap less).
void countLabelledFaces(FaceDetector& faces, LabelledFaceCount& count, int clockwiseTurns = 0, bool byCentre = false) {
  for (const char* xml : {"training.xml", "testing.xml"}) {
    const std::string path = kMedia + "/dlib_faces/" + xml;
    ASSERT_TRUE(std::filesystem::exists(path)) << path << " missing (run scripts/setup to fetch it)";
    for (const bench::LabelledImage& image : bench::readLabelledFaces(path)) {
      cv::Mat bgra;
      ASSERT_TRUE(loadPhoto("dlib_faces/" + std::filesystem::path(image.path).filename().string(), bgra));
      const int width = bgra.cols, height = bgra.rows;
      turnPhoto(bgra, clockwiseTurns);
      Expected<std::vector<FaceResult>> found = detectFaces(faces, viewOf(bgra));
      ASSERT_TRUE(found) << found.error().message;
      count.reported += static_cast<int>(found->size());
      count.labelled += static_cast<int>(image.faces.size());
      std::vector<bool> used(found->size());
      for (const bench::LabelledBox& labelled : image.faces) {
        const Box box = turnedFromFrame(labelled, clockwiseTurns, width, height);
        for (size_t i = 0; i < found->size(); ++i)
          if (!used[i] && (byCentre ? centreIn(box, (*found)[i]) : iou(boxOf((*found)[i]), box) >= 0.5)) {
            used[i] = true;
            ++count.matched;
            break;
          }
      }
    }
  }
}

TEST_F(RealDetectors, FindsTheLabelledFaces) {
  LabelledFaceCount count;
  ASSERT_NO_FATAL_FAILURE(countLabelledFaces(*detectors_->face, count));
  ASSERT_EQ(count.labelled, 43);
  EXPECT_GE(count.matched, 0.9 * count.labelled) << count.matched << " of " << count.labelled << " labelled faces found";
  EXPECT_GE(count.matched, 0.9 * count.reported) << count.reported << " faces reported, " << count.matched << " right";
}

TEST(RealModels, FacesLyingOnTheirSideOrUpsideDownAreFoundInTurnedFrames) {
  // dlib's photos turned by a quarter and a half turn: the networks alone
  // find about half of the faces as they lie or fewer; with the turned
  // frames searched too, nine in ten of them (a quarter of the faces more at
  // least), and nine in ten of the faces reported lie on a labelled face.
  DetectionConfig asTheyLie, turned;
  asTheyLie.turned = false;
  turned.turned = true;
  for (int turns : {1, 2}) {
    LabelledFaceCount alone, withTurns;
    for (auto [config, count] : {std::pair{&asTheyLie, &alone}, std::pair{&turned, &withTurns}}) {
      Expected<DetectorFactory> factory = DetectorFactory::load(*config);
      ASSERT_TRUE(factory) << factory.error().message;
      Detectors d = factory->make();
      ASSERT_NO_FATAL_FAILURE(countLabelledFaces(*d.face, *count, turns, true));
    }
    ASSERT_EQ(withTurns.labelled, 43);
    EXPECT_LE(alone.matched + 0.25 * alone.labelled, withTurns.matched)
        << turns << " turns: " << alone.matched << " found as they lie, " << withTurns.matched << " with turned frames";
    EXPECT_GE(withTurns.matched, 0.9 * withTurns.labelled) << turns << " turns: " << withTurns.matched << " of 43 found";
    EXPECT_GE(withTurns.matched, 0.9 * withTurns.reported) << turns << " turns: " << withTurns.reported << " reported";
  }
}

// Every face a detector finds, those that need a body too (where the
// programs, without one, leave them out).
class AllFacesOf final : public FaceDetector {
 public:
  explicit AllFacesOf(FaceDetector& inner) : inner_(inner) {}
  Expected<std::vector<FaceObservation>> detectFaces(const ImageView& image) override {
    Expected<std::vector<FaceObservation>> found = inner_.detectFaces(image);
    if (found)
      for (FaceObservation& f : *found) f.needsBody = false;
    return found;
  }

 private:
  FaceDetector& inner_;
};

// dlib's labelled faces counted on one face network alone, with every face
// it finds.
void countAlone(FaceModels models, LabelledFaceCount& count) {
  DetectionConfig config;
  config.faceModels = models;
  auto factory = DetectorFactory::load(config);
  ASSERT_TRUE(factory) << factory.error().message;
  Detectors d = factory->make();
  AllFacesOf all(*d.face);
  ASSERT_NO_FATAL_FAILURE(countLabelledFaces(all, count));
}

TEST(RealModels, TheSsdFaceNetworkFindsTheLabelledFaces) {
  // The comparison choice built from face-api's weights manifest: layers or
  // anchors put together wrongly would find few of these close-up faces.
  LabelledFaceCount count;
  ASSERT_NO_FATAL_FAILURE(countAlone(FaceModels::ssdOnly, count));
  ASSERT_EQ(count.labelled, 43);
  EXPECT_GE(count.matched, 0.9 * count.labelled) << count.matched << " of " << count.labelled << " labelled faces found";
  EXPECT_GE(count.matched, 0.9 * count.reported) << count.reported << " faces reported, " << count.matched << " right";
}

TEST_F(RealDetectors, NoFaceAndNoPersonAmongAnimals) {
  // Horses; a dog sitting beside a bicycle, whose chest the pose network
  // takes for a weak person.
  for (const char* photo : {"horses.jpg", "dog_bicycle.jpg"}) {
    cv::Mat bgra;
    ASSERT_TRUE(loadPhoto(photo, bgra));
    auto [faces, weak, poses] = run(bgra);
    EXPECT_TRUE(faces.empty()) << photo;
    EXPECT_TRUE(poses.empty()) << photo;
  }
}

TEST_F(RealDetectors, PersonSeenFromBehindHasAPoseButNoFace) {
  cv::Mat bgra;
  ASSERT_TRUE(loadPhoto("person.jpg", bgra));
  auto [faces, weak, poses] = run(bgra);
  ASSERT_FALSE(poses.empty());
  expectWellFormed(poses);
  for (const PoseResult& p : poses)
    for (const FaceResult& f : faces) {
      const int64_t cx = f.x + f.w / 2, cy = f.y + f.h / 2;
      EXPECT_FALSE(cx >= p.bbox.x && cx <= p.bbox.x + p.bbox.w && cy >= p.bbox.y && cy <= p.bbox.y + p.bbox.h)
          << "face at " << f.x << "," << f.y << " inside a pose seen from behind";
    }
}

TEST_F(RealDetectors, PortraitFaceIsUprightWithItsNoseInside) {
  // Catches a flipped vertical axis: the face is in the upper half of the
  // photo, and the pose's nose lies in the face box.
  cv::Mat bgra;
  ASSERT_TRUE(loadPhoto("grace_hopper.jpg", bgra));
  auto [faces, weak, poses] = run(bgra);
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_LT(faces[0].y + faces[0].h / 2, bgra.rows / 2);
  EXPECT_GT(faces[0].w, bgra.cols / 5);
  ASSERT_FALSE(poses.empty());
  expectWellFormed(poses);
  bool noseInside = false;
  for (const PoseResult& p : poses)
    for (const KeypointResult& k : p.keypoints)
      if (k.joint == Joint::Nose && k.x >= faces[0].x && k.x <= faces[0].x + faces[0].w && k.y >= faces[0].y &&
          k.y <= faces[0].y + faces[0].h)
        noseInside = true;
  EXPECT_TRUE(noseInside);
}

TEST_F(RealDetectors, CloseUpGroupGetsAPoseForEveryFace) {
  // Three heads and shoulders filling the photo: the whole-image pass finds
  // one person, the crops around the other two faces find theirs.
  cv::Mat bgra;
  ASSERT_TRUE(loadPhoto("dlib_faces/2008_002506.jpg", bgra));
  auto [faces, weak, poses] = run(bgra);
  ASSERT_EQ(faces.size(), 3u);
  expectWellFormed(poses);
  for (const FaceResult& f : faces) {
    const bool noseInside = std::any_of(poses.begin(), poses.end(), [&](const PoseResult& p) {
      return p.keypoints[0].joint == Joint::Nose && p.keypoints[0].x >= f.x && p.keypoints[0].x <= f.x + f.w &&
             p.keypoints[0].y >= f.y && p.keypoints[0].y <= f.y + f.h;
    });
    EXPECT_TRUE(noseInside) << "face at " << f.x << "," << f.y;
  }
}

TEST_F(RealDetectors, MoreThanSixPeopleAreFound) {
  // Eight copies of the person photo side by side: one person each.
  cv::Mat one, bgra(2 * 212, 4 * 320, CV_8UC4);
  ASSERT_TRUE(loadPhoto("person.jpg", one));
  cv::resize(one, one, cv::Size(320, 212), 0, 0, cv::INTER_AREA);
  for (int i = 0; i < 8; ++i) one.copyTo(bgra(cv::Rect((i % 4) * 320, (i / 4) * 212, 320, 212)));
  auto bodies = detectors_->pose->detectBodies(viewOf(bgra));
  ASSERT_TRUE(bodies) << bodies.error().message;
  int people = 0;
  for (const BodyObservation& b : *bodies)
    if (toPoseResult(b)) ++people;
  EXPECT_GT(people, 6);
}

TEST_F(RealDetectors, EveryJointOfAFoundPersonIsDelivered) {
  cv::Mat bgra;
  ASSERT_TRUE(loadPhoto("basketball1.png", bgra));
  auto bodies = detectors_->pose->detectBodies(viewOf(bgra));
  ASSERT_TRUE(bodies) << bodies.error().message;
  ASSERT_FALSE(bodies->empty());
  for (const BodyObservation& b : *bodies)
    for (const std::optional<JointPoint>& j : b.joints) {
      ASSERT_TRUE(j);
      EXPECT_GE(j->confidence, 0.0f);
      EXPECT_LE(j->confidence, 1.0f);
    }
}

TEST_F(RealDetectors, ReusedDetectorsGiveTheSameAnswers) {
  cv::Mat a, b;
  ASSERT_TRUE(loadPhoto("messi5.jpg", a));
  ASSERT_TRUE(loadPhoto("basketball1.png", b));
  const auto first = run(a);
  ASSERT_FALSE(first.poses.empty());
  run(b);
  EXPECT_EQ(run(a), first);
}

TEST_F(RealDetectors, WorkersSharingTheNetworksGiveTheSameAnswersAsOne) {
  // Two workers' detectors over the same loaded networks, on two threads at
  // once, many times over: every answer equals the one of a lone detector.
  cv::Mat a, b;
  ASSERT_TRUE(loadPhoto("messi5.jpg", a));
  ASSERT_TRUE(loadPhoto("dlib_faces/2008_002506.jpg", b));
  const FrameDetections wantA = run(a), wantB = run(b);
  Detectors other = factory_->make();
  auto many = [](const cv::Mat& img, Detectors& d, const FrameDetections& want) {
    int same = 0;
    for (int i = 0; i < 6; ++i) same += run(img, d) == want;
    return same;
  };
  auto second = std::async(std::launch::async, many, std::cref(b), std::ref(other), std::cref(wantB));
  EXPECT_EQ(many(a, *detectors_, wantA), 6);
  EXPECT_EQ(second.get(), 6);
}

TEST_F(RealDetectors, RowPaddingDoesNotChangeTheResult) {
  cv::Mat tight;
  ASSERT_TRUE(loadPhoto("messi5.jpg", tight));
  // The same pixels in a wider buffer: rows 64 bytes apart more.
  cv::Mat wide(tight.rows, tight.cols + 16, CV_8UC4, cv::Scalar(0, 0, 255, 255));
  tight.copyTo(wide(cv::Rect(0, 0, tight.cols, tight.rows)));
  const cv::Mat padded = wide(cv::Rect(0, 0, tight.cols, tight.rows));
  ASSERT_GT(padded.step[0], static_cast<size_t>(tight.cols) * 4);
  EXPECT_EQ(run(tight), run(padded));
}

TEST_F(RealDetectors, UnusableImagesAreErrorsNotEmptyFrames) {
  uint8_t pixel[4] = {0, 0, 0, 255};
  EXPECT_FALSE(detectors_->face->detectFaces(ImageView{}));
  EXPECT_FALSE(detectors_->pose->detectBodies(ImageView{}));
  EXPECT_FALSE(detectors_->face->detectFaces(ImageView{pixel, 1, 1, 2}));  // stride shorter than a row
  EXPECT_FALSE(detectors_->pose->detectBodies(ImageView{pixel, -1, 1, 4}));
  EXPECT_FALSE(detectFaceAndPose(*detectors_->face, *detectors_->pose, ImageView{}));
  // A single pixel is a valid, if uninteresting, image.
  auto faces = detectors_->face->detectFaces(ImageView{pixel, 1, 1, 4});
  ASSERT_TRUE(faces);
  EXPECT_TRUE(faces->empty());
  auto bodies = detectors_->pose->detectBodies(ImageView{pixel, 1, 1, 4});
  ASSERT_TRUE(bodies) << bodies.error().message;
}

// Box overlap of two poses.
double boxIou(const BBoxResult& a, const BBoxResult& b) {
  const double ix = std::min<double>(a.x + a.w, b.x + b.w) - std::max<double>(a.x, b.x);
  const double iy = std::min<double>(a.y + a.h, b.y + b.h) - std::max<double>(a.y, b.y);
  if (ix <= 0 || iy <= 0) return 0;
  return ix * iy / (static_cast<double>(a.w) * a.h + static_cast<double>(b.w) * b.h - ix * iy);
}

TEST_F(RealDetectors, TheEightBitPoseNetworkFindsThePeopleOfTheFloatOne) {
  // The programs run the pose network with 8-bit weights and activations:
  // on real photos it finds the people the float network finds, with the
  // joints where the float network puts them, give or take a few per cent
  // of the person's height.
  DetectionConfig floatNetwork;
  floatNetwork.floatPoseNetwork = true;
  auto floatFactory = DetectorFactory::load(floatNetwork);
  ASSERT_TRUE(floatFactory) << floatFactory.error().message;
  Detectors reference = floatFactory->make();
  int people = 0, found = 0;
  std::vector<double> offsets;
  for (const char* name : {"messi5.jpg", "basketball1.png", "person.jpg", "dlib_faces/2008_004176.jpg"}) {
    cv::Mat bgra;
    ASSERT_TRUE(loadPhoto(name, bgra));
    // The whole-image pass alone: the face-guided crops would add choices
    // made on either network's results.
    auto posesOf = [&](Detectors& d) {
      std::vector<PoseResult> out;
      auto bodies = d.pose->detectBodies(viewOf(bgra));
      EXPECT_TRUE(bodies) << bodies.error().message;
      if (bodies)
        for (const BodyObservation& b : *bodies)
          if (auto p = toPoseResult(b)) out.push_back(*p);
      return out;
    };
    const std::vector<PoseResult> want = posesOf(reference), got = posesOf(*detectors_);
    for (const PoseResult& w : want) {
      ++people;
      const PoseResult* match = nullptr;
      for (const PoseResult& g : got)
        if (boxIou(w.bbox, g.bbox) >= 0.5 && (!match || boxIou(w.bbox, g.bbox) > boxIou(w.bbox, match->bbox)))
          match = &g;
      if (!match) continue;
      ++found;
      const double height = std::max<double>(1, static_cast<double>(w.bbox.h) - 40);
      for (const KeypointResult& kw : w.keypoints)
        for (const KeypointResult& kg : match->keypoints)
          if (kw.joint == kg.joint) offsets.push_back(std::hypot(kw.x - kg.x, kw.y - kg.y) / height);
    }
  }
  ASSERT_GE(people, 10);
  EXPECT_GE(found, 0.9 * people) << found << " of " << people;
  ASSERT_FALSE(offsets.empty());
  std::sort(offsets.begin(), offsets.end());
  EXPECT_LT(offsets[offsets.size() / 2], 0.03) << "median joint offset, share of the height";
  EXPECT_LT(offsets[offsets.size() * 9 / 10], 0.08) << "90th percentile";
}

TEST(RealModels, TheEightBitFaceBoxesFindsTheFacesOfTheFloatOne) {
  // FaceBoxes runs in 8 bits: on dlib's photos, as they are (the pass
  // enlarges them, at most twice, towards 640 px) and with their long side
  // at 1280 px (taken as it is, as a 720p frame is), it finds the faces the
  // float network finds, in the same places, and few others.
  auto detectorsWith = [](bool floatNetwork) -> std::optional<Detectors> {
    DetectionConfig config;
    config.faceModels = FaceModels::faceBoxesOnly;
    config.floatFaceNetwork = floatNetwork;
    auto factory = DetectorFactory::load(config);
    EXPECT_TRUE(factory) << factory.error().message;
    if (!factory) return std::nullopt;
    return factory->make();
  };
  std::optional<Detectors> reference = detectorsWith(true), eightBit = detectorsWith(false);
  ASSERT_TRUE(reference && eightBit);
  int want = 0, found = 0, extra = 0;
  for (const char* xml : {"training.xml", "testing.xml"}) {
    const std::string path = kMedia + "/dlib_faces/" + xml;
    ASSERT_TRUE(std::filesystem::exists(path)) << path << " missing (run scripts/setup to fetch it)";
    for (const bench::LabelledImage& image : bench::readLabelledFaces(path)) {
      cv::Mat photo;
      ASSERT_TRUE(loadPhoto("dlib_faces/" + std::filesystem::path(image.path).filename().string(), photo));
      cv::Mat frameSized;
      cv::resize(photo, frameSized, {}, 1280.0 / std::max(photo.cols, photo.rows),
                 1280.0 / std::max(photo.cols, photo.rows), cv::INTER_LINEAR);
      for (const cv::Mat* bgra : {&photo, &frameSized}) {
        auto floatFaces = detectFaces(*reference->face, viewOf(*bgra));
        auto faces = detectFaces(*eightBit->face, viewOf(*bgra));
        ASSERT_TRUE(floatFaces && faces);
        std::vector<bool> used(faces->size());
        for (const FaceResult& w : *floatFaces) {
          ++want;
          for (size_t i = 0; i < faces->size(); ++i)
            if (!used[i] && iou(boxOf((*faces)[i]), boxOf(w)) >= 0.5) {
              used[i] = true;
              ++found;
              break;
            }
        }
        extra += static_cast<int>(std::count(used.begin(), used.end(), false));
      }
    }
  }
  ASSERT_GE(want, 40);
  EXPECT_GE(found, 0.9 * want) << found << " of the float network's " << want << " faces";
  EXPECT_LE(extra, 0.1 * want) << extra << " faces the float network does not report";
}

// Mean OKS of the labelled people found at OKS >= 0.5, and how many were,
// of how many.
struct BodyScore {
  int found = 0;
  int people = 0;
  double meanOks = 0;
};

// With `clockwiseTurns`, each photo and its labels are turned by as many
// quarter turns first.
BodyScore scoreBodies(Detectors& d, const std::vector<bench::LabelledPhoto>& photos, int clockwiseTurns = 0) {
  BodyScore score;
  double sum = 0;
  for (const bench::LabelledPhoto& labelled : photos) {
    cv::Mat bgr = cv::imread(labelled.path, cv::IMREAD_COLOR), bgra;
    EXPECT_FALSE(bgr.empty()) << "cannot read " << labelled.path;
    if (bgr.empty()) continue;
    cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
    const bench::LabelledPhoto photo = bench::turnedLabels(labelled, clockwiseTurns, bgra.cols, bgra.rows);
    turnPhoto(bgra, clockwiseTurns);
    auto found = detectFaceAndPose(*d.face, *d.pose, viewOf(bgra));
    EXPECT_TRUE(found) << found.error().message;
    if (!found) continue;
    std::vector<bench::DetectedJoints> poses;
    for (const PoseResult& p : found->poses) poses.push_back(bench::jointsOf(p));
    score.people += static_cast<int>(photo.people.size());
    for (const bench::OksMatch& m : bench::matchByOks(photo.people, poses))
      if (m.oks >= 0.5) {
        ++score.found;
        sum += m.oks;
      }
  }
  score.meanOks = score.found ? sum / score.found : 0;
  return score;
}

TEST(RealModels, RefinedPosesLieCloserToTheLabelledJoints) {
  // The people of the labelled pose sets (photos of sports, games and
  // street scenes): each body refined by the single-person network finds as
  // many of them, with its joints nearer to where people put them.
  const std::vector<bench::LabelledPhoto> photos = bench::readPoseSets(FACEPOSE_LABELLED_DIR);
  ASSERT_GE(photos.size(), 10u);
  DetectionConfig plain, refined;
  plain.poseModels = PoseModels::multiPerson;
  refined.poseModels = PoseModels::refined;
  auto plainFactory = DetectorFactory::load(plain);
  auto refinedFactory = DetectorFactory::load(refined);
  ASSERT_TRUE(plainFactory) << plainFactory.error().message;
  ASSERT_TRUE(refinedFactory) << refinedFactory.error().message;
  Detectors a = plainFactory->make(), b = refinedFactory->make();
  const BodyScore before = scoreBodies(a, photos), after = scoreBodies(b, photos);
  EXPECT_GE(after.found, before.found);
  EXPECT_GT(after.meanOks, before.meanOks + 0.03) << before.meanOks << " -> " << after.meanOks;
  // With the pass at the network's training size for close-up people (the
  // go players, the acrobats), four in five people are found.
  EXPECT_GE(after.found, 0.8 * after.people) << after.found << " of " << after.people;
  EXPECT_GE(after.meanOks, 0.8);
}

TEST(RealModels, PeopleLyingOnTheirSideOrUpsideDownAreFoundInTurnedFrames) {
  // The people of the labelled pose sets turned with their photos: the pose
  // network alone finds few of them as they lie; with the turned frames
  // searched too, as many as upright less one in ten. Upright, the turned
  // frames change nothing.
  const std::vector<bench::LabelledPhoto> photos = bench::readPoseSets(FACEPOSE_LABELLED_DIR);
  ASSERT_GE(photos.size(), 10u);
  DetectionConfig asTheyLie, turned;
  asTheyLie.turned = false;
  turned.turned = true;
  auto aloneFactory = DetectorFactory::load(asTheyLie);
  auto turnedFactory = DetectorFactory::load(turned);
  ASSERT_TRUE(aloneFactory) << aloneFactory.error().message;
  ASSERT_TRUE(turnedFactory) << turnedFactory.error().message;
  Detectors alone = aloneFactory->make(), withTurns = turnedFactory->make();
  const BodyScore upright = scoreBodies(alone, photos);
  const BodyScore uprightWithTurns = scoreBodies(withTurns, photos);
  EXPECT_EQ(uprightWithTurns.found, upright.found);
  EXPECT_NEAR(uprightWithTurns.meanOks, upright.meanOks, 1e-9);
  for (int turns : {1, 2}) {
    const BodyScore before = scoreBodies(alone, photos, turns), after = scoreBodies(withTurns, photos, turns);
    EXPECT_LE(before.found, 0.2 * before.people) << turns << " turns: " << before.found << " found as they lie";
    EXPECT_GE(after.found, upright.found - 0.1 * upright.people) << turns << " turns: " << after.found << " found";
    EXPECT_GE(after.meanOks, 0.75) << turns << " turns";
  }
}

TEST_F(RealDetectors, ACloserLookFindsTheFaceInAHeadRegion) {
  // Each labelled face of a group photo, looked for in a square three times
  // its size around it: found there, in image pixels.
  const std::string xml = kMedia + "/dlib_faces/training.xml";
  ASSERT_TRUE(std::filesystem::exists(xml)) << xml << " missing (run scripts/setup to fetch it)";
  int looked = 0, found = 0;
  for (const bench::LabelledImage& image : bench::readLabelledFaces(xml)) {
    cv::Mat bgra;
    ASSERT_TRUE(loadPhoto("dlib_faces/" + std::filesystem::path(image.path).filename().string(), bgra));
    for (const bench::LabelledBox& box : image.faces) {
      const Point c = box.centre();
      const double side = 3 * std::max(box.w, box.h);
      auto faces = detectors_->face->detectFacesInRegion(viewOf(bgra), Box{c.x - side / 2, c.y - side / 2, side, side});
      ASSERT_TRUE(faces) << faces.error().message;
      ++looked;
      found += std::any_of(faces->begin(), faces->end(), [&](const FaceObservation& f) {
        return !f.weak && f.box.contains(c.x, c.y) && iou(f.box, box) >= 0.3;
      });
    }
  }
  ASSERT_GE(looked, 15);
  EXPECT_GE(found, 0.9 * looked) << found << " of " << looked;
}

TEST_F(RealDetectors, FacesInAnyPoseAreFoundAndNothingElse) {
  // The labelled face sets: close-up faces in profile, tilted, looking down,
  // covered, in grayscale. Every face found, and (one face a photo) nothing
  // reported outside the labelled boxes, but for faces the sets leave
  // unlabelled (a woman in an inset of a 300-VW frame).
  int labelled = 0, found = 0, reported = 0, inside = 0;
  for (const bench::LabelledPhoto& photo : bench::readFaceSets(FACEPOSE_LABELLED_DIR)) {
    cv::Mat bgra;
    ASSERT_TRUE(readPhoto(photo.path, bgra));
    Expected<std::vector<FaceResult>> faces = detectFaces(*detectors_->face, viewOf(bgra));
    ASSERT_TRUE(faces) << faces.error().message;
    reported += static_cast<int>(std::count_if(faces->begin(), faces->end(), [&](const FaceResult& f) {
      return std::none_of(photo.unlabelled.begin(), photo.unlabelled.end(), [&](const Box& b) { return centreIn(b, f); });
    }));
    for (const Box& box : photo.faces) {
      ++labelled;
      found += std::any_of(faces->begin(), faces->end(), [&](const FaceResult& f) { return centreIn(box, f); });
    }
    for (const FaceResult& f : *faces)
      inside += std::any_of(photo.faces.begin(), photo.faces.end(), [&](const Box& b) { return centreIn(b, f); });
  }
  ASSERT_GE(labelled, 13);
  EXPECT_EQ(found, labelled) << found << " of " << labelled << " faces found";
  EXPECT_GE(inside, 0.9 * reported) << reported << " faces reported, " << inside << " on a labelled face";
}

TEST_F(RealDetectors, HeldBackGroupPhotosMeetTheFaceTargets) {
  // Six group photos that no choice was made on (tests/data/heldback): at
  // least four in five faces found, nine in ten of the faces reported on a
  // labelled face, and each face found has a pose whose nose lies in the
  // face's labelled box.
  int labelled = 0, found = 0, reported = 0, inside = 0, withPose = 0;
  for (const bench::LabelledPhoto& photo :
       bench::readHeldBackPeople(FACEPOSE_HELDBACK_PEOPLE, FACEPOSE_HELDBACK_DIR)) {
    cv::Mat bgra;
    ASSERT_TRUE(readPhoto(photo.path, bgra));
    Expected<FrameDetections> got = detectFaceAndPose(*detectors_->face, *detectors_->pose, viewOf(bgra));
    ASSERT_TRUE(got) << got.error().message;
    std::vector<Box> faces;
    for (const bench::LabelledPerson& person : photo.people) {
      ASSERT_TRUE(person.head) << photo.path << ": a person without a face box";
      faces.push_back(*person.head);
    }
    reported += static_cast<int>(got->faces.size());
    for (const Box& box : faces) {
      ++labelled;
      if (std::none_of(got->faces.begin(), got->faces.end(), [&](const FaceResult& f) { return centreIn(box, f); }))
        continue;
      ++found;
      withPose += std::any_of(got->poses.begin(), got->poses.end(), [&](const PoseResult& p) {
        return std::any_of(p.keypoints.begin(), p.keypoints.end(), [&](const KeypointResult& k) {
          return k.joint == Joint::Nose && box.contains(k.x, k.y);
        });
      });
    }
    for (const FaceResult& f : got->faces)
      inside += std::any_of(faces.begin(), faces.end(), [&](const Box& b) { return centreIn(b, f); });
  }
  ASSERT_EQ(labelled, 22);
  EXPECT_GE(found, 0.8 * labelled) << found << " of " << labelled << " faces found";
  EXPECT_GE(inside, 0.9 * reported) << reported << " faces reported, " << inside << " on a labelled face";
  EXPECT_EQ(withPose, found) << withPose << " of " << found << " faces found have a pose";
}

TEST(DetectionSettings, NamesPickTheNetworks) {
  EXPECT_EQ(faceModelsFromName("any-angle").value(), FaceModels::anyAngle);
  EXPECT_EQ(faceModelsFromName("all").value(), FaceModels::all);
  EXPECT_EQ(faceModelsFromName("frontal").value(), FaceModels::frontal);
  EXPECT_EQ(faceModelsFromName("ssd").value(), FaceModels::ssdOnly);
  EXPECT_EQ(faceModelsFromName("retinaface").value(), FaceModels::retinaFaceOnly);
  EXPECT_EQ(poseModelsFromName("refined").value(), PoseModels::refined);
  EXPECT_EQ(poseModelsFromName("multi-person").value(), PoseModels::multiPerson);
  const auto wrong = faceModelsFromName("Frontal");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message,
            "FACEPOSE_FACES: unknown face models 'Frontal' (any-angle, all, frontal, faceboxes, full-range, ssd or "
            "retinaface)");
  EXPECT_FALSE(poseModelsFromName(""));
}

// Sets an environment variable for a scope and puts back what was there.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const char* name) : name_(name) {
    if (const char* before = std::getenv(name)) saved_ = before;
  }
  ~ScopedEnvironment() {
    if (saved_)
      setenv(name_, saved_->c_str(), 1);
    else
      unsetenv(name_);
  }
  void set(const char* value) const {
    if (value)
      setenv(name_, value, 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(DetectionSettings, TurnedFramesAreSearchedOnlyWhenAskedFor) {
  const ScopedEnvironment setting(kTurnedSetting);
  const struct {
    const char* value;  // nullptr: unset
    std::optional<bool> want;
  } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"yes", std::nullopt}, {" 1", std::nullopt}};
  for (const auto& c : cases) {
    setting.set(c.value);
    const Expected<bool> got = turnedFromEnvironment();
    ASSERT_EQ(static_cast<bool>(got), c.want.has_value()) << (c.value ? c.value : "unset");
    if (got) {
      EXPECT_EQ(*got, *c.want) << (c.value ? c.value : "unset");
    }
  }
  setting.set("yes");
  const Expected<bool> wrong = turnedFromEnvironment();
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "FACEPOSE_TURNED: unknown value 'yes' (1 to search turned frames, 0 not to)");
}

// The paths of a network as shipped and of the file made from it, and a
// photo of dlib's squeezed to side x side: what the equivalence tests run.
::testing::AssertionResult shippedAndMade(const char* shippedFile, const char* madeFile, int side,
                                          std::string& shipped, std::string& made, cv::Mat& square) {
  for (auto [name, path] : {std::pair{shippedFile, &shipped}, std::pair{madeFile, &made}}) {
    Expected<std::string> found = findModelFile(name);
    if (!found) return ::testing::AssertionFailure() << found.error().message;
    *path = *found;
  }
  cv::Mat bgra;
  if (::testing::AssertionResult read = loadPhoto("dlib_faces/2008_002470.jpg", bgra); !read) return read;
  cv::resize(bgra, square, cv::Size(side, side), 0, 0, cv::INTER_AREA);
  return ::testing::AssertionSuccess();
}

// Each file run once, the one of the same place on `inputs`: outputs[i]
// from files[i].
::testing::AssertionResult runEach(const std::vector<std::string>& files, const inference::ModelSignature& signature,
                                   const std::vector<inference::InputTensor>& inputs,
                                   std::vector<std::vector<inference::OutputTensor>>& outputs) {
  outputs.assign(files.size(), {});
  for (size_t i = 0; i < files.size(); ++i) {
    auto session = inference::openSession(files[i], signature);
    if (!session) return ::testing::AssertionFailure() << session.error().message;
    if (Status ran = (*session)->run(inputs[i], outputs[i]); !ran)
      return ::testing::AssertionFailure() << files[i] << ": " << ran.error().message;
  }
  return ::testing::AssertionSuccess();
}

TEST(RealModels, TheAnySizeFaceNetworkComputesWhatTheShippedOneDoes) {
  // At the shipped network's own 256x256 input, on a real photo, the two
  // files give the very same outputs.
  std::string shipped, anySize;
  cv::Mat square;
  ASSERT_TRUE(shippedAndMade(kFaceShippedModelFile, kFaceModelFile, 256, shipped, anySize, square));
  // The same RGB values, channels last for the shipped file and channels
  // first for the other.
  std::vector<float> pixels, planes(256 * 256 * 3);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      const cv::Vec4b p = square.at<cv::Vec4b>(y, x);
      int channel = 0;
      for (int c : {2, 1, 0}) {
        pixels.push_back(p[c] / 127.5f - 1.0f);
        planes[static_cast<size_t>((channel++ * 256 + y) * 256 + x)] = pixels.back();
      }
    }
  const inference::ModelSignature signature{"input:0", {"Identity:0", "Identity_1:0", "Identity_2:0", "Identity_3:0"}};
  std::vector<std::vector<inference::OutputTensor>> outputs;
  ASSERT_TRUE(runEach({shipped, anySize}, signature,
                      {{{1, 256, 256, 3}, pixels}, {{1, 3, 256, 256}, planes}}, outputs));
  float biggest = 0, largestDifference = 0;
  for (size_t k = 0; k < 4; ++k) {
    ASSERT_EQ(outputs[0][k].elementCount(), outputs[1][k].elementCount());
    for (int64_t j = 0; j < outputs[0][k].elementCount(); ++j) {
      biggest = std::max(biggest, std::fabs(outputs[0][k].values[j]));
      largestDifference = std::max(largestDifference, std::fabs(outputs[0][k].values[j] - outputs[1][k].values[j]));
    }
  }
  EXPECT_GT(biggest, 1.0f);  // real outputs, not zeros
  EXPECT_EQ(largestDifference, 0.0f);
}

TEST(RealModels, TheAnySizeRetinaFaceComputesWhatTheShippedOneDoes) {
  // At the shipped network's own 640x640 input, on a real photo: the
  // shipped file takes RGB values of 0-255 and normalises them itself, the
  // converted one takes the planes of -1..1 the other networks take. The
  // two normalisations differ in the last bits of a float.
  std::string shipped, anySize;
  cv::Mat square;
  ASSERT_TRUE(shippedAndMade(kRetinaFaceShippedModelFile, kRetinaFaceModelFile, 640, shipped, anySize, square));
  constexpr size_t kPlane = 640 * 640;
  std::vector<float> raw(3 * kPlane), planes(3 * kPlane);
  for (int y = 0; y < 640; ++y)
    for (int x = 0; x < 640; ++x) {
      const cv::Vec4b p = square.at<cv::Vec4b>(y, x);
      int channel = 0;
      for (int c : {2, 1, 0}) {
        const size_t at = channel++ * kPlane + static_cast<size_t>(y) * 640 + x;
        raw[at] = p[c];
        planes[at] = p[c] / 127.5f - 1.0f;
      }
    }
  const inference::ModelSignature signature{
      "data",
      {"face_rpn_cls_prob_reshape_stride32", "face_rpn_bbox_pred_stride32", "face_rpn_cls_prob_reshape_stride16",
       "face_rpn_bbox_pred_stride16", "face_rpn_cls_prob_reshape_stride8", "face_rpn_bbox_pred_stride8"}};
  std::vector<std::vector<inference::OutputTensor>> outputs;
  ASSERT_TRUE(runEach({shipped, anySize}, signature, {{{1, 3, 640, 640}, raw}, {{1, 3, 640, 640}, planes}}, outputs));
  float mostFace = 0, largestDifference = 0;
  for (size_t k = 0; k < outputs[0].size(); ++k) {
    ASSERT_EQ(outputs[0][k].elementCount(), outputs[1][k].elementCount());
    for (int64_t j = 0; j < outputs[0][k].elementCount(); ++j) {
      // The score outputs hold two background planes, then two face planes.
      if (k % 2 == 0 && 2 * j >= outputs[0][k].elementCount())
        mostFace = std::max(mostFace, outputs[0][k].values[j]);
      largestDifference = std::max(largestDifference, std::fabs(outputs[0][k].values[j] - outputs[1][k].values[j]));
    }
  }
  EXPECT_GT(mostFace, 0.99f);  // real outputs: the photo's faces
  EXPECT_LT(largestDifference, 1e-3f);
}

TEST(RealModels, RetinaFaceAloneFindsTheLabelledFaces) {
  // Anchors or planes read wrongly would find few of these faces, or put
  // the boxes beside them. At the network's own threshold, with the faces
  // that would need a body.
  LabelledFaceCount count;
  ASSERT_NO_FATAL_FAILURE(countAlone(FaceModels::retinaFaceOnly, count));
  ASSERT_EQ(count.labelled, 43);
  EXPECT_GE(count.matched, 0.9 * count.labelled) << count.matched << " of " << count.labelled << " labelled faces found";
  EXPECT_GE(count.matched, 0.9 * count.reported) << count.reported << " faces reported, " << count.matched << " right";
}

TEST(RealModels, AModelOfTheWrongShapeIsRefusedWhenOpened) {
  // The face network asked to serve as the pose network: the outputs the
  // decoder reads are not there, and the file is named.
  Expected<std::string> face = findModelFile(kFaceShippedModelFile);
  ASSERT_TRUE(face) << face.error().message;
  auto session = inference::openSession(*face, {"input", {"center"}});
  ASSERT_FALSE(session);
  EXPECT_NE(session.error().message.find(*face), std::string::npos) << session.error().message;
}

}  // namespace
}  // namespace facepose
