// How the detectors do against human labels: the photos of tests/data/
// labelled (see its README), and pose-implied faces on real footage that
// has no labels. Each benchmark evaluates once and reports counters.
//
//   Bodies            people of the pose sets (AI Challenger, MPII, JHMDB,
//                     Human-Art): detected poses matched one to one by COCO's
//                     object keypoint similarity (OKS) over the joints that
//                     mean the same as the programs' 17. recall_oks50/75: the
//                     share of people matched at OKS >= 0.5/0.75; mean_oks:
//                     mean OKS of those matched at 0.5.
//                     Targets: recall_oks50 >= 0.8, mean_oks >= 0.7.
//   FacesInContext    the faces of those people (where the head is
//                     labelled): recall, a face found when a detected face's
//                     centre lies in the head box; precision, the share of
//                     detected faces whose centre lies in a labelled head
//                     (MPII labels one person a photo: the face of a second
//                     person there counts against it); precision_seen, the
//                     same without the faces that lie on a face the set
//                     leaves unlabelled (unlabelled_faces.csv, drawn by
//                     eye); with_pose, the share
//                     of the faces found that run's matching pairs with a
//                     pose.
//                     Targets: recall >= 0.8, precision >= 0.9.
//   FaceSets          the face sets (300W, AFLW, COFW, LaPa, 300W-LP,
//                     300-VW): the same figures on close-up faces in any
//                     pose.
//   FaceBodyPairs     of the people whose face and body were both found,
//                     the share that run's matching pairs with each other.
//                     Target >= 0.9.
//   FacesBySize/<w>/<h>  the labelled faces of both (the heads of the pose
//                     sets, the faces of the face sets), each cut out with
//                     what a person's figure would take around it (4 face
//                     heights wide, 7 tall), scaled so that the face is
//                     24-96 px tall (several sizes in each band: 24-32,
//                     32-48, 48-64, 64-96, then 96) and packed onto gray
//                     frames of w x h: recall in each band (as FacesInContext),
//                     precision over all faces reported (a face counts as
//                     right in any labelled face or head of its cut-out); of
//                     the face networks alone (recall_*, precision) and of
//                     all that run reports, with the closer look at heads
//                     that the poses show (with_poses_*). Turned, covered
//                     and blurred faces in a wide shot.
//   Bodies/labelled_quarter_turned, Bodies/labelled_upside_down and the
//                     same FacesInContext: the pose sets with each photo and
//                     its labels turned a quarter turn clockwise, and upside
//                     down (people lying down; FACEPOSE_TURNED=1 searches
//                     turned frames too).
//   Bodies/heldback, FacesInContext/heldback, FaceBodyPairs/heldback  the
//                     people of the photos of tests/data/heldback, which no
//                     choice was made on (COCO's 17 joints, and a face box
//                     for the head), counted as those of the pose sets.
//   PoseImpliedFaces  every 5th frame of a real clip: a pose whose nose and
//                     an eye or an ear are confident (>= 0.5) says a face is
//                     there, frontal or in profile; the share with a
//                     detected face around the nose. Target >= 0.8. On
//                     vtest.avi also by what each head shows, judged by eye
//                     (tests/data/vtest_faces): faces_shown and the share of
//                     them found (found_of_shown), backs of heads and the
//                     share with a face reported on them (faces_on_backs:
//                     false faces), unclear, and unlabelled (heads of poses
//                     the labelled run did not find).
//
// FACEPOSE_FACES picks the face networks, as for the programs.
// LABELLED_BENCH_DETAILS=1 lists each labelled person and head, and each
// pose-implied face, on standard error with what was found for it, to see
// where a detector fails. LABELLED_BENCH_DRAW=<folder> writes each photo of
// the pose sets there as PNG (<set>_<number>_<name>.png): labelled joints
// and heads in green, detected poses in red, detected faces in yellow.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "bench_media.h"
#include "detection/pixel_records.h"
#include "labelled_sets.h"
#include "matching.h"

namespace facepose::bench {
namespace {

struct Detected {
  LabelledPhoto photo;
  FrameDetections found;
};

cv::Mat readBgra(const std::string& path) {
  cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
  if (bgr.empty()) {
    std::fprintf(stderr, "[ERROR] cannot read %s\n", path.c_str());
    std::exit(1);
  }
  cv::Mat bgra;
  cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
  return bgra;
}

double msPerPhoto = 0;

std::string fileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The photo with what was labelled and what was found, for a person to look
// at; nothing when LABELLED_BENCH_DRAW is not set.
void drawFound(const LabelledPhoto& photo, size_t number, const cv::Mat& bgra, const FrameDetections& found) {
  const char* folder = std::getenv("LABELLED_BENCH_DRAW");
  if (folder == nullptr || *folder == 0) return;
  cv::Mat out;
  cv::cvtColor(bgra, out, cv::COLOR_BGRA2BGR);
  const cv::Scalar green(0, 200, 0), red(0, 0, 255), yellow(0, 220, 220);
  auto rect = [](const Box& b) {
    return cv::Rect(static_cast<int>(b.x), static_cast<int>(b.y), static_cast<int>(b.w), static_cast<int>(b.h));
  };
  for (const LabelledPerson& person : photo.people) {
    for (const auto& j : person.joints)
      if (j) cv::circle(out, cv::Point(static_cast<int>(j->x), static_cast<int>(j->y)), 4, green, 2);
    if (person.head) cv::rectangle(out, rect(*person.head), green, 1);
  }
  for (const PoseResult& pose : found.poses) {
    for (const KeypointResult& k : pose.keypoints)
      if (k.confidence >= 0.3)
        cv::drawMarker(out, cv::Point(static_cast<int>(k.x), static_cast<int>(k.y)), red, cv::MARKER_CROSS, 8, 2);
    cv::rectangle(out, rect(boxOf(pose.bbox)), red, 1);
  }
  for (const FaceResult& f : found.faces) cv::rectangle(out, rect(boxOf(f)), yellow, 2);
  // A folder that cannot be made is said once, not for every photo.
  static const bool folderMade = [&] {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) std::fprintf(stderr, "[WARN] LABELLED_BENCH_DRAW: cannot make %s: %s\n", folder, error.message().c_str());
    return !error;
  }();
  if (!folderMade) return;
  const std::string name = fileName(photo.path);
  const std::string path =
      std::string(folder) + "/" + photo.set + "_" + std::to_string(number) + "_" + name.substr(0, name.rfind('.')) + ".png";
  if (!cv::imwrite(path, out)) std::fprintf(stderr, "[WARN] cannot write %s\n", path.c_str());
}

// With `turns`, each photo and its labels are turned by as many quarter
// turns clockwise first (people lying on their side, upside down).
std::vector<Detected> detectAll(const std::vector<LabelledPhoto>& photos, bool draw = false, int turns = 0) {
  Detectors& d = sharedDetectors();
  std::vector<Detected> out;
  double ms = 0;
  for (const LabelledPhoto& labelled : photos) {
    cv::Mat bgra = readBgra(labelled.path);
    const LabelledPhoto p = turnedLabels(labelled, turns, bgra.cols, bgra.rows);
    if (turns == 1) cv::rotate(bgra, bgra, cv::ROTATE_90_CLOCKWISE);
    if (turns == 2) cv::rotate(bgra, bgra, cv::ROTATE_180);
    if (turns == 3) cv::rotate(bgra, bgra, cv::ROTATE_90_COUNTERCLOCKWISE);
    const auto start = std::chrono::steady_clock::now();
    out.push_back(Detected{p, detectFaceAndPose(*d.face, *d.pose, viewOf(bgra)).value()});
    ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (draw) drawFound(p, out.size() - 1, bgra, out.back().found);
  }
  msPerPhoto = photos.empty() ? 0 : ms / static_cast<double>(photos.size());
  return out;
}

const std::vector<Detected>& poseSets() {
  static const std::vector<Detected> sets = detectAll(readPoseSets(FACEPOSE_LABELLED_DIR), true);
  return sets;
}

// The same photos turned a quarter turn clockwise, and upside down.
const std::vector<Detected>& poseSetsQuarterTurned() {
  static const std::vector<Detected> sets = detectAll(readPoseSets(FACEPOSE_LABELLED_DIR), false, 1);
  return sets;
}
const std::vector<Detected>& poseSetsUpsideDown() {
  static const std::vector<Detected> sets = detectAll(readPoseSets(FACEPOSE_LABELLED_DIR), false, 2);
  return sets;
}

std::vector<OksMatch> matchPoses(const LabelledPhoto& photo, const std::vector<PoseResult>& poses) {
  std::vector<DetectedJoints> joints;
  for (const PoseResult& p : poses) joints.push_back(jointsOf(p));
  return matchByOks(photo.people, joints);
}

// For each labelled box, the detected face whose centre lies in it (the
// most confident free one), or -1.
std::vector<int> matchFaces(const std::vector<Box>& boxes, const std::vector<FaceResult>& faces) {
  std::vector<size_t> order(faces.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return faces[a].confidence > faces[b].confidence; });
  std::vector<int> out(boxes.size(), -1);
  std::vector<bool> taken(faces.size(), false);
  for (size_t g = 0; g < boxes.size(); ++g)
    for (size_t i : order) {
      const Point c = boxOf(faces[i]).centre();
      if (!taken[i] && boxes[g].contains(c.x, c.y)) {
        out[g] = static_cast<int>(i);
        taken[i] = true;
        break;
      }
    }
  return out;
}

std::vector<Box> headsOf(const LabelledPhoto& photo, std::vector<size_t>* people = nullptr) {
  std::vector<Box> heads;
  for (size_t i = 0; i < photo.people.size(); ++i)
    if (photo.people[i].head) {
      heads.push_back(*photo.people[i].head);
      if (people) people->push_back(i);
    }
  return heads;
}

bool inAny(const std::vector<Box>& boxes, const FaceResult& f) {
  const Point c = boxOf(f).centre();
  return std::any_of(boxes.begin(), boxes.end(), [&](const Box& b) { return b.contains(c.x, c.y); });
}

bool showDetails() {
  static const bool show = [] {
    const char* value = std::getenv("LABELLED_BENCH_DETAILS");
    return value != nullptr && *value != 0 && std::string(value) != "0";
  }();
  return show;
}

// How many of `faces` lie on a labelled box (their centre in one of
// `boxes`), and how many of the others on a face the set leaves unlabelled
// (photo.unlabelled); with LABELLED_BENCH_DETAILS, each face on neither is
// listed.
struct OnLabels {
  int right = 0;
  int unlabelled = 0;
  OnLabels& operator+=(const OnLabels& o) {
    right += o.right;
    unlabelled += o.unlabelled;
    return *this;
  }
};
OnLabels onLabels(const LabelledPhoto& photo, const std::vector<Box>& boxes, const std::vector<FaceResult>& faces) {
  OnLabels on;
  for (const FaceResult& f : faces) {
    if (inAny(boxes, f)) {
      ++on.right;
    } else if (inAny(photo.unlabelled, f)) {
      ++on.unlabelled;
    } else if (showDetails()) {
      const Box b = boxOf(f);
      std::fprintf(stderr, "face  %-40s at (%.0f,%.0f) %.0fx%.0f px, %.2f: on no labelled face\n",
                   fileName(photo.path).c_str(), b.x, b.y, b.w, b.h, f.confidence);
    }
  }
  return on;
}

// Precision as labelled (a face on an unlabelled one counts false), and
// with the faces on unlabelled ones left out.
void setPrecision(benchmark::State& state, int reported, const OnLabels& on) {
  state.counters["precision"] = reported ? static_cast<double>(on.right) / reported : 0;
  const int counted = reported - on.unlabelled;
  state.counters["precision_seen"] = counted ? static_cast<double>(on.right) / counted : 0;
}

// The people of the held-back photos (tests/data/heldback), found once.
const std::vector<Detected>& heldBackPeople() {
  static const std::vector<Detected> sets =
      detectAll(readHeldBackPeople(FACEPOSE_HELDBACK_PEOPLE, FACEPOSE_HELDBACK_DIR), true);
  return sets;
}

void BM_Bodies(benchmark::State& state, const std::vector<Detected>& (*sets)()) {
  int people = 0, at50 = 0, at75 = 0;
  double oksSum = 0;
  for (auto _ : state)
    for (const Detected& d : sets()) {
      const std::vector<OksMatch> matches = matchPoses(d.photo, d.found.poses);
      for (size_t i = 0; i < matches.size(); ++i) {
        const OksMatch& m = matches[i];
        if (showDetails()) {
          const Box e = extent(d.photo.people[i]);
          std::fprintf(stderr, "body  %-40s person %zu at (%.0f,%.0f) %.0fx%.0f px: OKS %.2f (%zu poses in the photo)\n",
                       fileName(d.photo.path).c_str(), i, e.x, e.y, e.w, e.h, m.oks,
                       d.found.poses.size());
        }
        ++people;
        if (m.oks >= 0.5) {
          ++at50;
          oksSum += m.oks;
        }
        at75 += m.oks >= 0.75;
      }
    }
  state.counters["people"] = people;
  state.counters["recall_oks50"] = people ? static_cast<double>(at50) / people : 0;
  state.counters["recall_oks75"] = people ? static_cast<double>(at75) / people : 0;
  state.counters["mean_oks"] = at50 ? oksSum / at50 : 0;
  state.counters["ms_per_photo"] = msPerPhoto;
}

void BM_FacesInContext(benchmark::State& state, const std::vector<Detected>& (*sets)()) {
  int labelled = 0, found = 0, reported = 0, paired = 0;
  OnLabels on;
  for (auto _ : state)
    for (const Detected& d : sets()) {
      const std::vector<Box> heads = headsOf(d.photo);
      labelled += static_cast<int>(heads.size());
      const std::vector<int> matched = matchFaces(heads, d.found.faces);
      FrameResult frame = makeFrameResult(0, d.found.faces, d.found.poses);
      const std::vector<FacePosePair> pairs = matchFacesInFrame(frame);
      for (size_t h = 0; h < heads.size(); ++h) {
        found += matched[h] >= 0;
        paired += matched[h] >= 0 && std::any_of(pairs.begin(), pairs.end(), [&](const FacePosePair& p) {
                    return p.face == static_cast<size_t>(matched[h]);
                  });
        if (showDetails())
          std::fprintf(stderr, "head  %-40s at (%.0f,%.0f) %.0fx%.0f px: %s\n",
                       fileName(d.photo.path).c_str(), heads[h].x, heads[h].y, heads[h].w,
                       heads[h].h, matched[h] >= 0 ? "found" : "missed");
      }
      reported += static_cast<int>(d.found.faces.size());
      on += onLabels(d.photo, heads, d.found.faces);
    }
  state.counters["faces"] = labelled;
  state.counters["recall"] = labelled ? static_cast<double>(found) / labelled : 0;
  setPrecision(state, reported, on);
  state.counters["with_pose"] = found ? static_cast<double>(paired) / found : 0;
}

void BM_FaceSets(benchmark::State& state) {
  int labelled = 0, found = 0, reported = 0;
  OnLabels on;
  double ms = 0;
  for (auto _ : state) {
    const std::vector<Detected> sets = detectAll(readFaceSets(FACEPOSE_LABELLED_DIR));
    ms = msPerPhoto;
    for (const Detected& d : sets) {
      labelled += static_cast<int>(d.photo.faces.size());
      for (int m : matchFaces(d.photo.faces, d.found.faces)) found += m >= 0;
      reported += static_cast<int>(d.found.faces.size());
      on += onLabels(d.photo, d.photo.faces, d.found.faces);
    }
  }
  state.counters["faces"] = labelled;
  state.counters["recall"] = labelled ? static_cast<double>(found) / labelled : 0;
  setPrecision(state, reported, on);
  state.counters["ms_per_photo"] = ms;
}

void BM_FaceBodyPairs(benchmark::State& state, const std::vector<Detected>& (*sets)()) {
  int both = 0, joined = 0;
  for (auto _ : state)
    for (const Detected& d : sets()) {
      std::vector<size_t> people;
      const std::vector<Box> heads = headsOf(d.photo, &people);
      const std::vector<int> faceOf = matchFaces(heads, d.found.faces);
      const std::vector<OksMatch> poseOf = matchPoses(d.photo, d.found.poses);
      FrameResult frame = makeFrameResult(0, d.found.faces, d.found.poses);
      const std::vector<FacePosePair> pairs = matchFacesInFrame(frame);
      for (size_t h = 0; h < heads.size(); ++h) {
        const OksMatch& pose = poseOf[people[h]];
        if (faceOf[h] < 0 || pose.pose < 0 || pose.oks < 0.5) continue;
        ++both;
        joined += std::any_of(pairs.begin(), pairs.end(), [&](const FacePosePair& p) {
          return p.face == static_cast<size_t>(faceOf[h]) && p.pose == static_cast<size_t>(pose.pose);
        });
      }
    }
  state.counters["people_with_both"] = both;
  state.counters["joined_right"] = both ? static_cast<double>(joined) / both : 0;
}

// The labelled faces, each cut out of its photo with what surrounds it
// (every labelled face or head whose centre lies in the cut-out is also
// there), and each one's photo file name.
struct FaceCuts {
  std::vector<Photo> cuts;
  std::vector<std::string> names;
};

FaceCuts faceCuts() {
  FaceCuts out;
  std::vector<LabelledPhoto> photos = readPoseSets(FACEPOSE_LABELLED_DIR);
  for (LabelledPhoto& p : readFaceSets(FACEPOSE_LABELLED_DIR)) photos.push_back(std::move(p));
  for (const LabelledPhoto& p : photos) {
    const std::vector<Box> labels = p.faces.empty() ? headsOf(p) : p.faces;
    if (labels.empty()) continue;
    const cv::Mat bgra = readBgra(p.path);
    for (size_t f = 0; f < labels.size(); ++f) {
      const Box& face = labels[f];
      // A person's figure: 4 face heights wide, from one above the face to
      // six below its top.
      const Point c = face.centre();
      const int left = std::max(0, static_cast<int>(std::floor(c.x - 2 * face.h)));
      const int top = std::max(0, static_cast<int>(std::floor(face.y - face.h)));
      const int right = std::min(bgra.cols, static_cast<int>(std::ceil(c.x + 2 * face.h)));
      const int bottom = std::min(bgra.rows, static_cast<int>(std::ceil(face.y + 6 * face.h)));
      if (right - left < 2 || bottom - top < 2) continue;
      const cv::Rect region(left, top, right - left, bottom - top);
      Photo cut{bgra(region).clone(), {Box{face.x - left, face.y - top, face.w, face.h}}};
      for (size_t g = 0; g < labels.size(); ++g) {
        const Point gc = labels[g].centre();
        if (g != f && gc.x >= left && gc.x < right && gc.y >= top && gc.y < bottom)
          cut.alsoThere.push_back(Box{labels[g].x - left, labels[g].y - top, labels[g].w, labels[g].h});
      }
      out.cuts.push_back(std::move(cut));
      out.names.push_back(fileName(p.path));
    }
  }
  return out;
}

void BM_FacesBySize(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  static const FaceCuts faces = faceCuts();
  const std::vector<Photo>& cuts = faces.cuts;
  Detectors& d = sharedDetectors();
  // Several sizes a band: a face near the networks' limit is found or not
  // as a pixel's difference in scale or place falls. The last is 96 px
  // alone: a cut-out 7 face heights tall fits a 720 px frame up to 102 px.
  struct Band {
    const char* name;
    int from, to, step;
    int labelled = 0, alone = 0, withPoses = 0;
  } bands[] = {{"24_32", 24, 32, 4}, {"32_48", 32, 48, 4}, {"48_64", 48, 64, 4}, {"64_96", 64, 96, 8}, {"96", 96, 97, 8}};
  // Of the face networks alone, and of all that run reports (with the
  // closer look at heads that the poses show).
  struct Tally {
    int reported = 0, right = 0;
  } alone, withPoses;
  double ms = 0;
  int frames = 0;
  // One frame of cut-outs; false when detection failed.
  auto measure = [&](Band& band, int size, const Canvas& canvas) {
    const auto start = std::chrono::steady_clock::now();
    auto got = detectFaces(*d.face, viewOf(canvas.bgra));
    ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ++frames;
    auto all = detectFaceAndPose(*d.face, *d.pose, viewOf(canvas.bgra));
    if (!got || !all) {
      state.SkipWithError((got ? all.error() : got.error()).message.c_str());
      return false;
    }
    band.labelled += static_cast<int>(canvas.faces.size());
    const std::vector<int> matched = matchFaces(canvas.faces, *got);
    const std::vector<int> matchedWithPoses = matchFaces(canvas.faces, all->faces);
    for (size_t i = 0; i < matched.size(); ++i) {
      band.alone += matched[i] >= 0;
      band.withPoses += matchedWithPoses[i] >= 0;
      if (showDetails())
        std::fprintf(stderr, "face at %d px on %dx%d  %-40s %s%s\n", size, width, height,
                     faces.names[canvas.photoOfFace[i]].c_str(), matched[i] >= 0 ? "found" : "missed",
                     matched[i] < 0 && matchedWithPoses[i] >= 0 ? ", found with poses" : "");
    }
    std::vector<Box> there = canvas.faces;
    there.insert(there.end(), canvas.alsoThere.begin(), canvas.alsoThere.end());
    alone.reported += static_cast<int>(got->size());
    for (const FaceResult& f : *got) alone.right += inAny(there, f);
    withPoses.reported += static_cast<int>(all->faces.size());
    for (const FaceResult& f : all->faces) withPoses.right += inAny(there, f);
    return true;
  };
  for (auto _ : state)
    for (Band& band : bands)
      for (int size = band.from; size < band.to; size += band.step)
        for (const Canvas& canvas : packAtFaceSize(cuts, size, width, height))
          if (!canvas.faces.empty() && !measure(band, size, canvas)) return;
  for (const Band& band : bands) {
    const double n = band.labelled ? band.labelled : 1;
    state.counters[std::string("recall_") + band.name] = band.alone / n;
    state.counters[std::string("with_poses_") + band.name] = band.withPoses / n;
  }
  state.counters["faces"] = static_cast<double>(cuts.size());
  state.counters["precision"] = alone.reported ? static_cast<double>(alone.right) / alone.reported : 0;
  state.counters["precision_with_poses"] =
      withPoses.reported ? static_cast<double>(withPoses.right) / withPoses.reported : 0;
  state.counters["ms_per_frame"] = frames ? ms / frames : 0;
}

const KeypointResult* keypoint(const PoseResult& pose, Joint joint, float minConfidence) {
  for (const KeypointResult& k : pose.keypoints)
    if (k.joint == joint && k.confidence >= minConfidence) return &k;
  return nullptr;
}

// What the heads of a clip show, judged by eye (tests/data/vtest_faces):
// per frame, the noses and what each head shows.
struct HeadShown {
  Point nose;
  std::string shows;  // "face", "back" or "unclear"
};
using HeadsShown = std::map<int, std::vector<HeadShown>>;

HeadsShown readHeadsShown(const std::string& path) {
  auto fail = [&](int row, const char* what) {
    std::fprintf(stderr, "[ERROR] %s line %d: %s\n", path.c_str(), row, what);
    std::exit(1);
  };
  std::vector<CsvRow> rows;
  try {
    rows = readCsv(path, "frame,nose_x,nose_y,shows");
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "[ERROR] %s\n", e.what());
    std::exit(1);
  }
  HeadsShown heads;
  for (const CsvRow& row : rows) {
    const std::vector<std::string>& cells = row.cells;
    if (cells.size() != 4) fail(row.line, "expected 4 cells: frame,nose_x,nose_y,shows");
    const std::optional<double> frame = wholeNumber(cells[0]), x = wholeNumber(cells[1]), y = wholeNumber(cells[2]);
    if (!frame || *frame < 0 || *frame != std::floor(*frame) || *frame > 1e9)
      fail(row.line, "the frame is not a whole number");
    if (!x || !y) fail(row.line, "the nose is not two numbers");
    if (cells[3] != "face" && cells[3] != "back" && cells[3] != "unclear")
      fail(row.line, "shows is not face, back or unclear");
    heads[static_cast<int>(*frame)].push_back(HeadShown{Point{*x, *y}, cells[3]});
  }
  return heads;
}

// What the head of the nose at (x, y) in `frame` shows: the entry whose nose
// lies nearest, within 4 px, or "unlabelled".
std::string shownAt(const HeadsShown& heads, int frame, double x, double y) {
  const auto it = heads.find(frame);
  if (it == heads.end()) return "unlabelled";
  const HeadShown* nearest = nullptr;
  double best = 4;
  for (const HeadShown& h : it->second)
    if (const double d = std::hypot(h.nose.x - x, h.nose.y - y); d <= best) {
      best = d;
      nearest = &h;
    }
  return nearest ? nearest->shows : "unlabelled";
}

// With `headsPath`, the heads are also counted by what they show (faces_shown,
// found_of_shown; backs, faces_on_backs; unclear; unlabelled).
void BM_PoseImpliedFaces(benchmark::State& state, const std::string& path, const std::string& headsPath = "") {
  Detectors& d = sharedDetectors();
  const HeadsShown heads = headsPath.empty() ? HeadsShown{} : readHeadsShown(headsPath);
  int implied = 0, found = 0, frames = 0;
  std::map<std::string, std::pair<int, int>> byShown;  // what a head shows: heads, and faces found on them
  for (auto _ : state) {
    cv::VideoCapture video(path);
    if (!video.isOpened()) {
      state.SkipWithError(("cannot open " + path).c_str());
      return;
    }
    cv::Mat frame, bgra;
    for (int i = 0; video.read(frame); ++i) {
      if (i % 5 != 0) continue;
      ++frames;
      cv::cvtColor(frame, bgra, cv::COLOR_BGR2BGRA);
      const FrameDetections got = detectFaceAndPose(*d.face, *d.pose, viewOf(bgra)).value();
      for (const PoseResult& p : got.poses) {
        const KeypointResult* nose = keypoint(p, Joint::Nose, 0.5f);
        if (!nose) continue;
        bool side = false;
        for (Joint j : {Joint::LeftEye, Joint::RightEye, Joint::LeftEar, Joint::RightEar})
          side = side || keypoint(p, j, 0.5f) != nullptr;
        if (!side) continue;
        ++implied;
        const bool hit = std::any_of(got.faces.begin(), got.faces.end(), [&](const FaceResult& f) {
          const Box b = boxOf(f);
          const Box wider{b.x - b.w / 4, b.y - b.h / 4, b.w * 1.5, b.h * 1.5};
          return wider.contains(nose->x, nose->y);
        });
        found += hit;
        const std::string shown = headsPath.empty() ? "" : shownAt(heads, i, nose->x, nose->y);
        if (!shown.empty()) {
          ++byShown[shown].first;
          byShown[shown].second += hit;
        }
        if (showDetails()) {
          const Box body = boxOf(p.bbox);
          std::fprintf(stderr, "implied frame %d nose (%.0f,%.0f) body %.0fx%.0f px: %s%s%s\n", i, nose->x, nose->y,
                       body.w, body.h, hit ? "found" : "missed", shown.empty() ? "" : ", shows ", shown.c_str());
        }
      }
    }
  }
  state.counters["frames"] = frames;
  state.counters["implied_faces"] = implied;
  state.counters["found"] = implied ? static_cast<double>(found) / implied : 0;
  if (headsPath.empty()) return;
  auto share = [](std::pair<int, int> p) { return p.first ? static_cast<double>(p.second) / p.first : 0.0; };
  state.counters["faces_shown"] = byShown["face"].first;
  state.counters["found_of_shown"] = share(byShown["face"]);
  state.counters["backs"] = byShown["back"].first;
  state.counters["faces_on_backs"] = share(byShown["back"]);
  state.counters["unclear"] = byShown["unclear"].first;
  state.counters["unlabelled"] = byShown["unlabelled"].first;
}

BENCHMARK_CAPTURE(BM_Bodies, labelled, poseSets)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FacesInContext, labelled, poseSets)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FaceSets)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FaceBodyPairs, labelled, poseSets)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FacesInContext, heldback, heldBackPeople)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Bodies, labelled_quarter_turned, poseSetsQuarterTurned)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FacesInContext, labelled_quarter_turned, poseSetsQuarterTurned)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Bodies, labelled_upside_down, poseSetsUpsideDown)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FacesInContext, labelled_upside_down, poseSetsUpsideDown)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Bodies, heldback, heldBackPeople)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FaceBodyPairs, heldback, heldBackPeople)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FacesBySize)->Args({1280, 720})->Args({1920, 1080})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PoseImpliedFaces, vtest, std::string(FACEPOSE_MEDIA_DIR) + "/vtest.avi",
                  std::string(FACEPOSE_VTEST_HEADS))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PoseImpliedFaces, demo, std::string(FACEPOSE_DEMO_VIDEO))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PoseImpliedFaces, webcam, std::string(FACEPOSE_MEDIA_DIR) + "/webcam_hello.mp4")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace facepose::bench

BENCHMARK_MAIN();
