// Geometry of the face-guided pose pass (see face_guided_pose.h), kept apart
// from the network so it can be checked on its own. Boxes here are in pixels
// of the image, origin top-left, y down.
#pragma once

#include <optional>
#include <vector>

#include "detection/detector.h"

namespace facepose::guidance {

struct PixelBox {
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;
  bool contains(double x, double y) const {
    return x >= left && x <= left + width && y >= top && y <= top + height;
  }
  bool contains(const PixelBox& b) const {
    return contains(b.left, b.top) && contains(b.left + b.width, b.top + b.height);
  }
  bool overlaps(const PixelBox& b) const {
    return b.left < left + width && left < b.left + b.width && b.top < top + height && top < b.top + b.height;
  }
};

// A face observation in pixels of a width x height image.
PixelBox facePixels(const FaceObservation& face, double width, double height);

// A joint of `body` in pixels, when present and above the joint threshold
// that pixel records apply (only such joints are ever reported).
std::optional<PixelBox> keptJoint(const BodyObservation& body, Joint joint, double width, double height);

// True when the body's kept nose lies inside the face box.
bool noseInside(const BodyObservation& body, const PixelBox& face, double width, double height);

// The region looked at again for a face: four face widths wide, centred on
// the face, from three quarters of a face height above it to four face
// heights below its top: head, shoulders and chest, enough for the network
// to see a person. May reach outside the image.
PixelBox cropAround(const PixelBox& face);

// True when two observations of the same image describe the same person:
// at least three joints kept in both, and most of those within `tolerance`
// pixels of each other.
bool samePerson(const BodyObservation& a, const BodyObservation& b, double width, double height, double tolerance);

// The order faces are looked at: largest first (they are the people most
// worth a pose), ties in their given order.
std::vector<size_t> largestFirst(const std::vector<PixelBox>& faces);

// True when some body's kept nose lies in the face.
bool covered(const std::vector<BodyObservation>& bodies, const PixelBox& face, double width, double height);

// The candidate that is the person of `face`: its kept nose inside the face,
// the most confident nose first. std::nullopt when there is none.
std::optional<size_t> personOfFace(const std::vector<BodyObservation>& candidates, const PixelBox& face, double width,
                                   double height);

// Adds `person`, found for faces[face], to `bodies`. A body that is the same
// person gives way to it, unless that body is the pose of another face (its
// nose lies in another face).
void addPersonOfFace(std::vector<BodyObservation>& bodies, const BodyObservation& person,
                     const std::vector<PixelBox>& faces, size_t face, double width, double height);

}  // namespace facepose::guidance
