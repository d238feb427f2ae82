// Geometry of the face-guided pose pass of MoveNetDetector, kept apart from
// the network so it can be checked on its own. Everything is in pixels of
// the image, origin top-left, y down.
#pragma once

#include <optional>
#include <vector>

#include "detection/detector.h"

namespace facepose::guidance {

// True when the body's kept nose lies inside the face box.
bool noseInside(const BodyObservation& body, const Box& face);

// The region looked at again for a face: four face widths wide, centred on
// the face, from three quarters of a face height above it to four face
// heights below its top: head, shoulders and chest, enough for the network
// to see a person. May reach outside the image.
Box cropAround(const Box& face);

// The box around the body's kept joints (pixel_records.h's keptJoint);
// empty (all zero) when none is kept.
Box keptExtent(const BodyObservation& body);

// True when two observations of the same image describe the same person:
// at least three joints kept in both, and most of those within `tolerance`
// pixels of each other.
bool samePerson(const BodyObservation& a, const BodyObservation& b, double tolerance);

// A person found by a pass of the network, with the score it was kept for.
// An unsure one has no joint the detector is sure of: it counts as a weak
// person whatever its score, kept only where a face confirms it.
struct ScoredBody {
  BodyObservation body;
  float score = 0;
  bool unsure = false;
};

// True when two people found by passes over one image at different scales
// are one person: of the joints both keep, most lie within 0.1 of the
// longer side of the larger box around either's kept joints (all of them,
// where they share fewer than three; none shared: not the same).
bool sameAcrossScales(const BodyObservation& a, const BodyObservation& b);

// Adds the people of a second pass over an image to those of the first,
// strongest first. Two people are the same when sameAcrossScales, or when
// the kept noses of both lie in one of the image's `faces`. One that is the
// same as none is added. One that is the same as exactly one person of the
// first pass replaces that person when it is better (a sure person is
// better than an unsure one, then the higher score): with `replace`, any
// such person; without, only an unsure one. One the same as several
// candidates of the first pass (unsure, or scoring below `standsAlone`: kept
// only for a face to confirm) replaces the surest of them when it is
// better, with `replace` or without. Every other one is dropped (one the same as several people may be
// two people seen as one). The first pass's people are never merged with
// each other, and each is replaced at most once.
void addSecondPass(std::vector<ScoredBody>& first, const std::vector<ScoredBody>& second,
                   const std::vector<Box>& faces = {}, bool replace = true, float standsAlone = 0);

// The order faces are looked at: largest first (they are the people most
// worth a pose), ties in their given order.
std::vector<size_t> largestFirst(const std::vector<Box>& faces);

// True when some body's kept nose lies in the face.
bool covered(const std::vector<BodyObservation>& bodies, const Box& face);

// The candidate that is the person of `face`: its kept nose inside the face,
// the most confident nose first. std::nullopt when there is none.
std::optional<size_t> personOfFace(const std::vector<BodyObservation>& candidates, const Box& face);

// Adds `person`, found for faces[face], to `bodies`. A body that is the same
// person gives way to it, unless that body is the pose of another face (its
// nose lies in another face).
void addPersonOfFace(std::vector<BodyObservation>& bodies, const BodyObservation& person, const std::vector<Box>& faces,
                     size_t face);

// One batch of crops around faces that still lack a body.
struct CropWave {
  struct Crop {
    size_t face = 0;  // index into the faces
    Box view;         // cropAround(face), which may reach outside the image
    Box region;       // the view's whole pixels inside the image
  };
  std::vector<Crop> crops;
  std::vector<size_t> later;  // faces left for a later wave, in their order
};

// Plans the next wave from `pending` (indices into `faces`, in the order
// they are to be looked at), taking at most `room` crops. The faces of a
// wave are not in each other's crops, so each crop shows one face of the
// wave and may serve the other pending faces in view. A face whose crop
// lies wholly outside the width x height image is dropped.
CropWave planCropWave(const std::vector<Box>& faces, const std::vector<size_t>& pending, size_t room, int width,
                      int height);

}  // namespace facepose::guidance
