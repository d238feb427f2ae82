/*
 * Turns photo sets with differing label layouts into one list of LabelledPhoto, and scores
 * detected poses against those labels. Each reader goes through readJson and appends to a shared
 * output list; where a document lists images and annotations apart, addImages runs first and its
 * id map leads each annotation to its photo. Faces from the CSV file are matched by photo path, so
 * they are added after the photos are in the list. Reading problems surface as std::runtime_error
 * naming the file. For scoring, jointsOf puts a pose into the labels' joint order,
 * objectKeypointSimilarity rates one pair, and matchByOks pairs people with poses.
 */
#include "labelled_sets.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>

#include <simdjson.h>

namespace facepose::bench {

namespace {

namespace sj = simdjson;

// COCO's per-joint sigmas, in the programs' joint order.
constexpr std::array<double, kJointCount> kSigmas = {.026, .025, .025, .035, .035, .079, .079, .072, .072,
                                                     .062, .062, .107, .107, .087, .087, .089, .089};

// For each joint of a set, the programs' joint index it means, or -1.
// Head joints are read separately.
const std::map<std::string, std::vector<int>> kJointMaps = {
    // Right/left shoulder, elbow, wrist, hip, knee, ankle; head top, neck.
    {"aic", {6, 8, 10, 5, 7, 9, 12, 14, 16, 11, 13, 15, -1, -1}},
    // r ankle, r knee, r hip, l hip, l knee, l ankle, pelvis, thorax, upper
    // neck, head top, r wrist, r elbow, r shoulder, l shoulder, l elbow, l wrist.
    {"mpii", {16, 14, 12, 11, 13, 15, -1, -1, -1, -1, 10, 8, 6, 5, 7, 9}},
    // neck, belly, head, r/l shoulder, r/l hip, r/l elbow, r/l knee, r/l wrist, r/l ankle.
    {"jhmdb", {-1, -1, -1, 6, 5, 12, 11, 8, 7, 14, 13, 10, 9, 16, 15}},
    {"humanart", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
    {"heldback", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
};

// Reads the JSON file at `path` and hands its document to `read`; any
// failure is a std::runtime_error naming the file.
template <typename Read>
void readJson(const std::string& path, Read&& read) {
  // The parser owns the memory behind `doc`, so elements are valid only while `read` runs;
  // callbacks must copy out what they keep.
  sj::dom::parser parser;
  sj::dom::element doc;
  if (auto error = parser.load(path).get(doc)) throw std::runtime_error(path + ": " + sj::error_message(error));
  try {
    // Missing keys, wrong types and failed `.at()` lookups inside the callback all throw, and the
    // catch below adds the path to their message.
    read(doc);
  } catch (const std::exception& e) {
    throw std::runtime_error(path + ": " + e.what());
  }
}

// Accepts numbers written with or without a fraction. Null, strings and the like throw.
double number(sj::dom::element e) {
  double v = 0;
  if (e.get(v) == sj::SUCCESS) return v;
  int64_t i = 0;
  if (e.get(i) == sj::SUCCESS) return static_cast<double>(i);
  throw std::runtime_error("a number expected");
}

// The length is not checked here; callers that need a fixed count read with `.at()`, which throws
// on a short list.
std::vector<double> numbers(sj::dom::element e) {
  std::vector<double> out;
  for (sj::dom::element v : e.get_array()) out.push_back(number(v));
  return out;
}

Box square(double cx, double cy, double side) { return Box{cx - side / 2, cy - side / 2, side, side}; }

double distance(LabelledJoint a, LabelledJoint b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The head box from the head top and the neck: from one to the other.
Box headFromTopAndNeck(LabelledJoint top, LabelledJoint neck) {
  // The side is the straight distance, so a tilted head keeps its size: top (10, 0) and neck (10,
  // 20) give a 20 px square at (0, 0).
  return square((top.x + neck.x) / 2, (top.y + neck.y) / 2, distance(top, neck));
}

// The head box from the labelled face joints (nose, eyes, ears): centred on
// them, 1.3 times their spread.
std::optional<Box> headFromFaceJoints(const LabelledPerson& p) {
  std::vector<LabelledJoint> pts;
  for (int j = 0; j <= 4; ++j)
    if (p.joints[static_cast<size_t>(j)]) pts.push_back(*p.joints[static_cast<size_t>(j)]);
  // A single point has no spread to size the box by.
  if (pts.size() < 2) return std::nullopt;
  double cx = 0, cy = 0, spread = 0;
  for (const LabelledJoint& a : pts) {
    cx += a.x / static_cast<double>(pts.size());
    cy += a.y / static_cast<double>(pts.size());
    // Spread is the largest distance between two of the points. Eyes at (10, 10) and (20, 10)
    // alone give a 13 px square centred on (15, 10).
    for (const LabelledJoint& b : pts) spread = std::max(spread, distance(a, b));
  }
  return square(cx, cy, 1.3 * spread);
}

// Joints of a COCO-style keypoint list [x, y, v]* of the set; head joints
// (by index in the set's list) returned apart.
LabelledPerson personFrom(const std::string& set, const std::vector<double>& kp, std::map<int, LabelledJoint>& head) {
  // `set` must be a key of kJointMaps, otherwise `at` throws.
  LabelledPerson p;
  const std::vector<int>& map = kJointMaps.at(set);
  // Stops at the shorter of the map and the list, and ignores an incomplete last triple.
  for (size_t i = 0; i < map.size() && 3 * i + 2 < kp.size(); ++i) {
    // In COCO's format v = 0 marks an unlabelled joint whose coordinates mean nothing, so it must
    // stay absent.
    if (kp[3 * i + 2] <= 0) continue;
    const LabelledJoint j{kp[3 * i], kp[3 * i + 1]};
    // For "aic", entry 0 becomes joint 6, while entry 12 (head top, mapped to -1) is kept as
    // head[12] for the caller to build a head box from.
    if (map[i] >= 0)
      p.joints[static_cast<size_t>(map[i])] = j;
    else
      head[static_cast<int>(i)] = j;
  }
  return p;
}

// One photo in `out` for each of the COCO-style document's images, found
// in the folder `photos`; the index of each in `out`, by image id.
std::map<int64_t, size_t> addImages(sj::dom::element doc, const std::string& photos, const std::string& set,
                                    std::vector<LabelledPhoto>& out) {
  // Holds positions, not pointers, because `out` may reallocate as it grows. It may also hold
  // earlier sets already: with 100 photos present, the first image here gets index 100.
  std::map<int64_t, size_t> byId;
  for (sj::dom::element image : doc["images"].get_array()) {
    std::string name{std::string_view(image["file_name"])};
    if (name.rfind("HumanArt/images/", 0) == 0) name = name.substr(16);  // the set's own folder
    byId[int64_t(image["id"])] = out.size();
    out.push_back(LabelledPhoto{set, photos + "/" + name, {}, {}, {}});
  }
  return byId;
}

// The people of the document `labels`, whose photos lie in `photos`.
void readCocoPeople(const std::string& labels, const std::string& photos, const std::string& set,
                    std::vector<LabelledPhoto>& out) {
  readJson(labels, [&](sj::dom::element doc) {
    const std::map<int64_t, size_t> byId = addImages(doc, photos, set, out);
    // Photos without annotations stay in the list with no people.
    for (sj::dom::element a : doc["annotations"].get_array()) {
      std::map<int, LabelledJoint> head;
      LabelledPerson p = personFrom(set, numbers(a["keypoints"]), head);
      const std::vector<double> bbox = numbers(a["bbox"]);
      double area = 0;
      // Without a labelled area, 0.53 of the bounding box stands in: a 100x200 box gives 10600.
      // The area sets how much joint error the similarity forgives.
      if (a["area"].get(area) != sj::SUCCESS) area = 0.53 * bbox.at(2) * bbox.at(3);
      p.area = area;
      // Keys are positions in the set's own list: 12 is the head top and 13 the neck. If either is
      // unlabelled, the person has no head box.
      if (set == "aic" && head.count(12) && head.count(13)) p.head = headFromTopAndNeck(head[12], head[13]);
      // Here entry 2 is the head and entry 0 the neck. The box is centred on the head point: head
      // (50, 40) and neck (50, 60) give a 40 px square at (30, 20).
      if (set == "jhmdb" && head.count(0) && head.count(2))
        p.head = square(head[2].x, head[2].y, 2 * distance(head[2], head[0]));
      // Must follow personFrom, since it reads the joints already placed in `p`.
      if (set == "humanart") p.head = headFromFaceJoints(p);
      if (set == "heldback") {
        const std::vector<double> face = numbers(a["face_box"]);
        p.head = Box{face.at(0), face.at(1), face.at(2), face.at(3)};
      }
      // An annotation naming an unlisted image throws and ends the read, so no label is dropped
      // silently.
      out.at(byId.at(int64_t(a["image_id"]))).people.push_back(p);
    }
  });
}

void readMpii(const std::string& folder, std::vector<LabelledPhoto>& out) {
  readJson(folder + "/mpii/test_mpii.json", [&](sj::dom::element doc) {
    for (sj::dom::element entry : doc.get_array()) {
      std::vector<double> kp;
      // Coordinates and visibility come in parallel arrays; they are woven into x, y, v triples so
      // that personFrom can read them like a COCO list.
      const std::vector<double> vis = numbers(entry["joints_vis"]);
      size_t i = 0;
      for (sj::dom::element j : entry["joints"].get_array()) {
        const std::vector<double> xy = numbers(j);
        kp.insert(kp.end(), {xy.at(0), xy.at(1), vis.at(i++) > 0 ? 2.0 : 0.0});
      }
      std::map<int, LabelledJoint> head;
      LabelledPerson p = personFrom("mpii", kp, head);
      // Entry 9 is the head top and entry 8 the upper neck.
      if (head.count(8) && head.count(9)) p.head = headFromTopAndNeck(head[9], head[8]);
      // The area is estimated from the labelled joints, whose extent is widened by 1.2 each way
      // because a body reaches beyond its joints: 100x200 becomes 120x240, times 0.53 is 15264.
      const Box e = extent(p);
      p.area = 0.53 * (e.w * 1.2) * (e.h * 1.2);
      // Each entry becomes a photo of its own holding one person.
      out.push_back(LabelledPhoto{"mpii", folder + "/mpii/" + std::string(std::string_view(entry["image"])), {p}, {}, {}});
    }
  });
}

// The face boxes of the document `labels`, whose photos lie in `photos`.
void readFaces(const std::string& labels, const std::string& photos, const std::string& set,
               std::vector<LabelledPhoto>& out) {
  readJson(labels, [&](sj::dom::element doc) {
    const std::map<int64_t, size_t> byId = addImages(doc, photos, set, out);
    for (sj::dom::element a : doc["annotations"].get_array()) {
      Box box;
      sj::dom::element bbox;
      // A box given in the file wins; landmarks are used only where there is none.
      if (a["bbox"].get(bbox) == sj::SUCCESS) {
        const std::vector<double> b = numbers(bbox);
        box = Box{b.at(0), b.at(1), b.at(2), b.at(3)};
      } else {  // the landmarks' extent
        const std::vector<double> kp = numbers(a["keypoints"]);
        double x0 = 1e18, y0 = 1e18, x1 = -1e18, y1 = -1e18;
        // Visibility is not consulted, so every landmark widens the box. Points (10, 20) and (30,
        // 50) give a 20x30 box at (10, 20).
        for (size_t i = 0; i + 2 < kp.size(); i += 3) {
          x0 = std::min(x0, kp[i]), x1 = std::max(x1, kp[i]);
          y0 = std::min(y0, kp[i + 1]), y1 = std::max(y1, kp[i + 1]);
        }
        box = Box{x0, y0, x1 - x0, y1 - y0};
      }
      out.at(byId.at(int64_t(a["image_id"]))).faces.push_back(box);
    }
  });
}

// The faces of folder/unlabelled_faces.csv (photo,x,y,w,h; the photo's
// path under `folder`) put on the photos they name.
void addUnlabelledFaces(const std::string& folder, std::vector<LabelledPhoto>& photos) {
  const std::string path = folder + "/unlabelled_faces.csv";
  for (const CsvRow& row : readCsv(path, "photo,x,y,w,h")) {
    std::vector<double> values;
    // An unreadable cell becomes NAN, so the single check below rejects it together with a wrong
    // cell count.
    for (size_t c = 1; c < row.cells.size(); ++c) values.push_back(wholeNumber(row.cells[c]).value_or(NAN));
    const std::string& photo = row.cells.front();
    if (photo.empty() || values.size() != 4 ||
        !std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); }) ||
        !(values[2] > 0) || !(values[3] > 0))
      throw std::runtime_error(path + ": line " + std::to_string(row.line) + ": expected photo,x,y,w,h");
    // Paths are compared as plain text, so `photo` must be spelled just as the set readers join
    // folder and file name.
    const std::string full = folder + "/" + photo;
    auto it = std::find_if(photos.begin(), photos.end(), [&](const LabelledPhoto& p) { return p.path == full; });
    // A row whose photo is not in the list is passed over without error, as the pose sets and the
    // face sets each load a file of this name against their own photos only.
    if (it != photos.end()) it->unlabelled.push_back(Box{values[0], values[1], values[2], values[3]});
  }
}

}  // namespace

// "Whole" refers to the cell, not the number: "12.5" is accepted, but "12px" is refused because
// only 2 of its 4 characters are used. Empty cells, "inf" and "nan" also give nullopt.
std::optional<double> wholeNumber(const std::string& cell) {
  try {
    size_t used = 0;
    const double v = std::stod(cell, &used);
    if (used == cell.size() && std::isfinite(v)) return v;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// Cells are split at every comma, with no quoting. An empty cell in the middle is kept, but one
// after a trailing comma is not: "a,b," yields two cells.
std::vector<CsvRow> readCsv(const std::string& path, const std::string& header) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error(path + ": cannot be read");
  auto next = [&](std::string& line) {
    if (!std::getline(in, line)) return false;
    // Files with Windows line ends must still match the header and leave no stray character in the
    // last cell.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  };
  std::string line;
  if (!next(line) || line != header) throw std::runtime_error(path + ": line 1: expected the header " + header);
  std::vector<CsvRow> rows;
  // Blank lines are skipped yet counted, so `line` in each row agrees with the file for error
  // messages.
  for (int number = 2; next(line); ++number) {
    if (line.empty()) continue;
    CsvRow row{number, {}};
    std::istringstream split(line);
    for (std::string cell; std::getline(split, cell, ',');) row.cells.push_back(cell);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<LabelledPhoto> readPoseSets(const std::string& folder) {
  std::vector<LabelledPhoto> out;
  readCocoPeople(folder + "/aic/test_aic.json", folder + "/aic", "aic", out);
  readMpii(folder, out);
  readCocoPeople(folder + "/jhmdb/test_jhmdb_sub1.json", folder + "/jhmdb", "jhmdb", out);
  readCocoPeople(folder + "/humanart/test_humanart.json", folder + "/humanart", "humanart", out);
  // Must come last: it can only mark photos that are already in `out`.
  addUnlabelledFaces(folder, out);
  return out;
}

std::vector<LabelledPhoto> readHeldBackPeople(const std::string& labels, const std::string& photos) {
  std::vector<LabelledPhoto> out;
  readCocoPeople(labels, photos, "heldback", out);
  return out;
}

std::vector<LabelledPhoto> readFaceSets(const std::string& folder) {
  std::vector<LabelledPhoto> out;
  for (const std::string set : {"300w", "aflw", "cofw", "lapa", "300wlp"})
    readFaces(folder + "/" + set + "/test_" + set + ".json", folder + "/" + set, set, out);
  // Read apart from the loop because its label file follows another naming pattern.
  readFaces(folder + "/300vw/anno_300vw.json", folder + "/300vw", "300vw", out);
  addUnlabelledFaces(folder, out);
  return out;
}

Box extent(const LabelledPerson& p) {
  double x0 = 1e18, y0 = 1e18, x1 = -1e18, y1 = -1e18;
  for (const auto& j : p.joints)
    if (j) {
      x0 = std::min(x0, j->x), y0 = std::min(y0, j->y), x1 = std::max(x1, j->x), y1 = std::max(y1, j->y);
    }
  // With no labelled joint the limits never cross over, and the result is an empty box. A single
  // joint gives a box of zero size.
  if (x0 > x1) return Box{};
  return Box{x0, y0, x1 - x0, y1 - y0};
}

DetectedJoints jointsOf(const PoseResult& pose) {
  DetectedJoints out;
  for (const KeypointResult& k : pose.keypoints) out[jointIndex(k.joint)] = LabelledJoint{k.x, k.y};
  // Joints the pose does not list stay empty.
  return out;
}

// The mean runs over labelled joints only: a labelled joint that was not detected adds 0, and a
// detected one without a label is ignored. -1 means nothing was labelled, which differs from a
// complete miss at 0.
double objectKeypointSimilarity(const LabelledPerson& person,
                                const std::array<std::optional<LabelledJoint>, kJointCount>& detected) {
  double sum = 0;
  int labelled = 0;
  for (size_t j = 0; j < static_cast<size_t>(kJointCount); ++j) {
    if (!person.joints[j]) continue;
    ++labelled;
    if (!detected[j]) continue;
    const double dx = detected[j]->x - person.joints[j]->x, dy = detected[j]->y - person.joints[j]->y;
    const double k = 2 * kSigmas[j];
    // The floor of 1 avoids dividing by a zero area. With area 10000, a shoulder (sigma .079, k =
    // .158) that is 10 px off scores exp(-100 / 499.3), about 0.82.
    sum += std::exp(-(dx * dx + dy * dy) / (2 * std::max(person.area, 1.0) * k * k));
  }
  return labelled ? sum / labelled : -1;
}

// Greedy matching, best pair first, with each person and each pose used at most once. If A scores
// 0.9 and B 0.85 on the same pose, A takes it and B is left with its best remaining pose, if one
// scores above 0.
std::vector<OksMatch> matchByOks(const std::vector<LabelledPerson>& people, const std::vector<DetectedJoints>& poses) {
  struct Candidate {
    double oks;
    size_t person, pose;
  };
  std::vector<Candidate> candidates;
  for (size_t i = 0; i < people.size(); ++i)
    for (size_t k = 0; k < poses.size(); ++k) {
      const double oks = objectKeypointSimilarity(people[i], poses[k]);
      // Also leaves out the -1 of people without labelled joints, so they end up unmatched.
      if (oks > 0) candidates.push_back({oks, i, k});
    }
  // A stable sort settles ties by input order: the earlier person first, then the earlier pose.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.oks > b.oks; });
  // The result lines up with `people`; a negative `pose` marks a person still unmatched, which the
  // loop below relies on.
  std::vector<OksMatch> out(people.size());
  std::vector<bool> taken(poses.size(), false);
  for (const Candidate& c : candidates)
    if (out[c.person].pose < 0 && !taken[c.pose]) {
      out[c.person] = OksMatch{static_cast<int>(c.pose), c.oks};
      taken[c.pose] = true;
    }
  return out;
}

// Works on its own copy, so the caller's labels stay as they were. Joints, head boxes and both
// face lists must all turn together to keep describing the same picture; body areas need no change
// under quarter turns.
LabelledPhoto turnedLabels(LabelledPhoto photo, int clockwiseTurns, int width, int height) {
  for (LabelledPerson& person : photo.people) {
    for (auto& joint : person.joints)
      if (joint) {
        const Point p = turnedFromFrame(Point{joint->x, joint->y}, clockwiseTurns, width, height);
        joint = LabelledJoint{p.x, p.y};
      }
    if (person.head) person.head = turnedFromFrame(*person.head, clockwiseTurns, width, height);
  }
  for (Box& face : photo.faces) face = turnedFromFrame(face, clockwiseTurns, width, height);
  for (Box& face : photo.unlabelled) face = turnedFromFrame(face, clockwiseTurns, width, height);
  return photo;
}

}  // namespace facepose::bench
