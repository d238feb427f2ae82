// The labelled photos of tests/data/labelled (public pose and face-landmark
// datasets, labelled by people outside this project; see its README), read
// into one shape: people with the joints that mean the same as the
// programs' 17 and a head box, and faces with their box.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "geometry.h"
#include "joints.h"
#include "records.h"

namespace facepose::bench {

struct LabelledJoint {
  double x = 0;
  double y = 0;
};

struct LabelledPerson {
  // Joints in the programs' order; empty where the set has no such joint or
  // it is not labelled.
  std::array<std::optional<LabelledJoint>, kJointCount> joints;
  // The person's size for OKS (COCO's "area": the set's own when it gives
  // one, else 0.53 of the person's box).
  double area = 0;
  // Where the face is: from the labelled head joints (none when they are
  // not labelled), or the set's own face box.
  std::optional<Box> head;
};

struct LabelledPhoto {
  std::string set;   // "aic", "mpii", ...
  std::string path;  // the photo
  std::vector<LabelledPerson> people;
  std::vector<Box> faces;  // face sets: the labelled face boxes
  // Faces a person sees in the photo that its set leaves unlabelled (sets
  // that label one person or one face a photo), boxes drawn by eye
  // (unlabelled_faces.csv): a face reported on one is neither right nor
  // false.
  std::vector<Box> unlabelled;
};

// The number that is the whole of `cell`, and finite; none otherwise.
std::optional<double> wholeNumber(const std::string& cell);

// A line of a small comma-separated file: its number (the header is line 1)
// and its cells.
struct CsvRow {
  int line = 0;
  std::vector<std::string> cells;
};
// The lines after the header of the file at `path` (a CR ending a line is
// dropped, empty lines are skipped). Throws std::runtime_error naming the
// file when it cannot be read or its first line is not `header`.
std::vector<CsvRow> readCsv(const std::string& path, const std::string& header);

// The people of the pose sets (aic, mpii, jhmdb, humanart), one entry a
// photo. Throws std::runtime_error naming the file when one cannot be read.
std::vector<LabelledPhoto> readPoseSets(const std::string& folder);

// The faces of the face sets (300w, aflw, cofw, lapa, 300wlp, 300vw).
std::vector<LabelledPhoto> readFaceSets(const std::string& folder);

// The people of the held-back photos (tests/data/heldback): COCO's 17
// joints and a hand-drawn face box for the head, from the document
// `labels`; the photos in the folder `photos` (the models folder, where
// scripts/fetch_models puts them). Set "heldback".
std::vector<LabelledPhoto> readHeldBackPeople(const std::string& labels, const std::string& photos);

// The box around a person's labelled joints; empty when none is labelled.
Box extent(const LabelledPerson& person);

// COCO's object keypoint similarity of a detected pose to a labelled person,
// over the joints labelled; -1 when none is labelled. `detected` holds the
// detected joint positions in the programs' order (empty where not found).
double objectKeypointSimilarity(const LabelledPerson& person,
                                const std::array<std::optional<LabelledJoint>, kJointCount>& detected);


using DetectedJoints = std::array<std::optional<LabelledJoint>, kJointCount>;

// For each labelled person, the detected pose matched to it and its OKS
// (-1 and 0 when none): pairs are taken by OKS, best first, one to one.
struct OksMatch {
  int pose = -1;
  double oks = 0;
};
// A detected pose's joints in the shape matchByOks takes.
DetectedJoints jointsOf(const PoseResult& pose);

std::vector<OksMatch> matchByOks(const std::vector<LabelledPerson>& people, const std::vector<DetectedJoints>& poses);

// The labels of a width x height photo turned by `clockwiseTurns` quarter
// turns, as cv::rotate turns the photo (people lying on their side, upside
// down).
LabelledPhoto turnedLabels(LabelledPhoto photo, int clockwiseTurns, int width, int height);

}  // namespace facepose::bench
