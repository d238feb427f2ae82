/*
 * Draws a frame's detections onto its picture and finds room for the labels that explain them.
 * drawMarks paints the shapes first and gathers every label it would like to write, each with a
 * few possible spots. It then draws the legend, passes that area and the corner text's to
 * placeLabels as taken, and writes the labels that got a spot. Coordinates are used as they come,
 * so marks must already lie the way the picture does; turnedMarks makes such marks for a turned
 * picture. Measuring and drawing text share one Style, which keeps the reserved plates and the
 * painted ones equal.
 */
#include "overlay.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>

#include <opencv2/imgproc.hpp>

#include "turned_records.h"

namespace annotate {

using facepose::Box;
using facepose::Joint;
using facepose::PoseResult;

cv::Scalar pairColour(size_t i) {
  // BGRA; no red and no grey, which mean "alone".
  static const std::array<cv::Scalar, 10> kPalette = {
      cv::Scalar(80, 200, 0, 255),   cv::Scalar(255, 170, 0, 255),  cv::Scalar(0, 215, 255, 255),
      cv::Scalar(255, 0, 200, 255),  cv::Scalar(200, 255, 0, 255),  cv::Scalar(0, 140, 255, 255),
      cv::Scalar(255, 120, 120, 255), cv::Scalar(120, 255, 200, 255), cv::Scalar(180, 90, 255, 255),
      cv::Scalar(60, 255, 140, 255)};
  // The palette repeats: pair 10 takes the colour of pair 0 (10 % 10 = 0).
  return kPalette[i % kPalette.size()];
}

// Ids count from 1 and the palette from 0, so person 1 takes entry 0 and person 11 takes it again.
// The test for a positive id comes before the subtraction, which would otherwise turn id 0 into a
// huge index.
cv::Scalar personColour(int64_t person) {
  // Ten colours in turn; the id drawn beside each body tells apart two of one
  // colour. A pose of no person is grey.
  return person > 0 ? pairColour(static_cast<size_t>(person - 1)) : kLonePose;
}

// The list is built on the first call and lives to the end of the program, so callers may keep the
// reference. No limb joins the head to the shoulders: a skeleton is drawn as two separate parts.
const std::vector<std::pair<Joint, Joint>>& limbs() {
  static const std::vector<std::pair<Joint, Joint>> kLimbs = {
      {Joint::Nose, Joint::LeftEye},           {Joint::Nose, Joint::RightEye},
      {Joint::LeftEye, Joint::LeftEar},        {Joint::RightEye, Joint::RightEar},
      {Joint::LeftShoulder, Joint::RightShoulder}, {Joint::LeftShoulder, Joint::LeftElbow},
      {Joint::LeftElbow, Joint::LeftWrist},    {Joint::RightShoulder, Joint::RightElbow},
      {Joint::RightElbow, Joint::RightWrist},  {Joint::LeftShoulder, Joint::LeftHip},
      {Joint::RightShoulder, Joint::RightHip}, {Joint::LeftHip, Joint::RightHip},
      {Joint::LeftHip, Joint::LeftKnee},       {Joint::LeftKnee, Joint::LeftAnkle},
      {Joint::RightHip, Joint::RightKnee},     {Joint::RightKnee, Joint::RightAnkle}};
  return kLimbs;
}

// Greedy, in one pass: a label once placed is never moved, so a less important one can only take
// what is left.
std::vector<std::optional<size_t>> placeLabels(const std::vector<LabelRequest>& requests,
                                               const std::vector<Box>& taken, double width, double height) {
  std::vector<size_t> order(requests.size());
  std::iota(order.begin(), order.end(), 0);
  // Indices are sorted, not the requests, so that the result stays parallel to `requests`. The
  // sort is stable: among equal priorities the earlier request chooses first.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return requests[a].priority > requests[b].priority; });
  // Starting from the taken areas lets one overlap test cover both them and the labels placed so
  // far.
  std::vector<Box> placed = taken;
  std::vector<std::optional<size_t>> out(requests.size());
  for (size_t r : order) {
    for (size_t s = 0; s < requests[r].spots.size(); ++s) {
      const Box& spot = requests[r].spots[s];
      // Touching the frame's edge is allowed: a spot whose right side equals the width still fits.
      if (spot.x < 0 || spot.y < 0 || spot.right() > width || spot.bottom() > height) continue;
      if (std::any_of(placed.begin(), placed.end(), [&](const Box& b) { return b.overlaps(spot); })) continue;
      // The value is the spot's place in this request's own list. A request that runs out of spots
      // keeps its std::nullopt.
      out[r] = s;
      placed.push_back(spot);
      break;
    }
  }
  return out;
}

namespace {

cv::Point at(double x, double y) { return cv::Point(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))); }

// Narrows to OpenCV's int, so values must fit in one; nothing is clipped here.
cv::Rect rectOf(int64_t x, int64_t y, int64_t w, int64_t h) {
  return cv::Rect(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h));
}

// The thickness is for boxes, limbs and pair lines. The stroke of text follows from the scale
// instead.
struct Style {
  double scale;   // text
  int thickness;  // lines
};

// The stroke width must be the same expression as in the putText calls, since the measured size
// depends on it: scale 0.75 gives 1.125, so 1; scale 1.2 gives 1.8, so 2. `baseline` may be null
// when only the size matters.
cv::Size textSize(const std::string& text, const Style& s, int* baseline) {
  return cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, s.scale, std::max(1, static_cast<int>(std::lround(s.scale * 1.5))),
                         baseline);
}

// The plate a label takes with its text's baseline at `origin`.
Box plateAt(const std::string& text, const Style& s, double x, double y) {
  int baseline = 0;
  const cv::Size size = textSize(text, s, &baseline);
  // Leaves 2 px at the left and right, 3 px above the text and 2 px below its descenders.
  return Box{x - 2, y - size.height - 3, static_cast<double>(size.width + 4), static_cast<double>(size.height + baseline + 5)};
}

// Text on a dark plate, so that it reads on any background.
void drawLabel(cv::Mat& img, const std::string& text, const Box& plate, const Style& s, const cv::Scalar& colour) {
  int baseline = 0;
  // Measured again to undo plateAt: adding 2 to the plate's x and the text height plus 3 to its y
  // gives back the baseline origin. This holds only with the Style the plate was made with.
  const cv::Size size = textSize(text, s, &baseline);
  cv::rectangle(img, rectOf(std::lround(plate.x), std::lround(plate.y), std::lround(plate.w), std::lround(plate.h)),
                cv::Scalar(20, 20, 20, 255), cv::FILLED);
  cv::putText(img, text, at(plate.x + 2, plate.y + size.height + 3), cv::FONT_HERSHEY_SIMPLEX, s.scale, colour,
              std::max(1, static_cast<int>(std::lround(s.scale * 1.5))), cv::LINE_AA);
}

void drawPose(cv::Mat& img, const PoseResult& pose, const cv::Scalar& colour, int thickness) {
  cv::rectangle(img, rectOf(pose.bbox.x, pose.bbox.y, pose.bbox.w, pose.bbox.h), colour, std::max(1, thickness / 2));
  // Joints the pose lacks stay null, and a limb with a null end is skipped. If a joint came twice,
  // the later one would carry the limbs, though both get a dot.
  std::array<const facepose::KeypointResult*, facepose::kJointCount> byJoint{};
  for (const auto& k : pose.keypoints) byJoint[facepose::jointIndex(k.joint)] = &k;
  for (const auto& [from, to] : limbs()) {
    const auto* a = byJoint[facepose::jointIndex(from)];
    const auto* c = byJoint[facepose::jointIndex(to)];
    if (a != nullptr && c != nullptr) cv::line(img, at(a->x, a->y), at(c->x, c->y), colour, thickness, cv::LINE_AA);
  }
  // Dots come after the limbs, so that they cover the line ends.
  for (const auto& k : pose.keypoints) cv::circle(img, at(k.x, k.y), thickness + 2, colour, cv::FILLED, cv::LINE_AA);
}

// A label's text, colour, spots and priority, before placement.
struct Pending {
  // Kept beside the request because placeLabels sees only boxes and priorities; the text and
  // colour are needed again once a spot is known.
  std::string text;
  cv::Scalar colour;
  LabelRequest request;
};

// Above the box's top-left corner, else inside it at the top, else below it.
std::vector<Box> spotsAroundBox(const std::string& text, const Style& s, const Box& box) {
  // plateAt takes a baseline, so the lower two spots add the text's height. Adding 6 more puts
  // their plates 3 px under the box's top edge and 3 px under its bottom edge.
  return {plateAt(text, s, box.x, box.y - 4), plateAt(text, s, box.x + 2, box.y + textSize(text, s, nullptr).height + 6),
          plateAt(text, s, box.x, box.bottom() + textSize(text, s, nullptr).height + 6)};
}

// The legend's lines and colours.
std::vector<std::pair<std::string, cv::Scalar>> legendOf(ResultsKind kind) {
  // One sample colour stands for the whole palette here.
  if (kind == ResultsKind::People) return {{"one colour a person: body, face and id, the same all through", pairColour(0)}};
  if (kind == ResultsKind::RegionScan)
    return {{"white: the region around the first face", kRegion},
            {"blue: poses on the whole frame", kWholeFramePose},
            {"orange: poses in the region", kRegionPose}};
  return {{"one colour: a face and its pose (line: centre to nose, px)", pairColour(0)},
          {"red: face without a pose", kLoneFace},
          {"grey: pose without a face", kLonePose}};
}

// Draws the legend in the bottom-left corner; returns the area it takes.
Box drawLegend(cv::Mat& img, ResultsKind kind, const Style& s) {
  const auto lines = legendOf(kind);
  int baseline = 0;
  int width = 0, lineHeight = 0;
  for (const auto& [text, colour] : lines) {
    const cv::Size size = textSize(text, s, &baseline);
    width = std::max(width, size.width);
    // All lines take the height of the tallest, so the rows are evenly spaced.
    lineHeight = std::max(lineHeight, size.height + baseline + 4);
  }
  const int swatch = lineHeight - 4;
  // The area ends 6 px above the picture's bottom: the 14 px taken off its top less the 8 px of
  // padding in its height.
  const Box area{6, static_cast<double>(img.rows - 8 - lineHeight * static_cast<int>(lines.size()) - 6),
                 static_cast<double>(width + swatch + 18), static_cast<double>(lineHeight * static_cast<int>(lines.size()) + 8)};
  // Cutting the area to the picture matters for small frames, as OpenCV rejects a region that
  // reaches outside.
  cv::Mat roi = img(cv::Rect(static_cast<int>(area.x), static_cast<int>(area.y), static_cast<int>(area.w),
                             static_cast<int>(area.h)) &
                    cv::Rect(0, 0, img.cols, img.rows));
  // `roi` shares the picture's pixels, and size and type stay the same, so this darkens the
  // picture itself.
  roi.convertTo(roi, -1, 0.35);  // darkened, so that the text reads
  for (size_t i = 0; i < lines.size(); ++i) {
    const int y = static_cast<int>(area.y) + 4 + lineHeight * static_cast<int>(i);
    cv::rectangle(img, cv::Rect(static_cast<int>(area.x) + 4, y + 2, swatch, swatch - 2), lines[i].second, cv::FILLED);
    cv::putText(img, lines[i].first, cv::Point(static_cast<int>(area.x) + swatch + 12, y + lineHeight - baseline - 4),
                cv::FONT_HERSHEY_SIMPLEX, s.scale, cv::Scalar(235, 235, 235, 255),
                std::max(1, static_cast<int>(std::lround(s.scale * 1.5))), cv::LINE_AA);
  }
  return area;
}

}  // namespace

FrameMarks turnedMarks(const FrameMarks& marks, int clockwiseTurns, int64_t frameWidth, int64_t frameHeight) {
  // Pairs and persons refer to faces and poses by place, and places do not change, so the copy
  // keeps them right. Pair distances are carried over, not measured again.
  FrameMarks out = marks;
  for (facepose::FaceResult& f : out.faces) f = facepose::turnedFace(f, clockwiseTurns, frameWidth, frameHeight);
  for (facepose::PoseResult& p : out.poses) p = facepose::turnedPose(p, clockwiseTurns, frameWidth, frameHeight);
  for (facepose::PoseResult& p : out.regionPoses) p = facepose::turnedPose(p, clockwiseTurns, frameWidth, frameHeight);
  if (out.region) out.region = facepose::turnedBox(*out.region, clockwiseTurns, frameWidth, frameHeight);
  return out;
}

void drawMarks(cv::Mat& bgra, const FrameMarks& marks, ResultsKind kind) {
  // Sizes grow with the picture: 1080 rows give scale 0.75 and lines of 3 px, while 360 rows would
  // give 0.25 and are held at 0.4, with lines of 1 px.
  const Style s{std::max(0.4, bgra.rows / 1440.0), std::max(1, static_cast<int>(std::lround(bgra.rows / 360.0)))};
  std::vector<Pending> labels;
  const bool regions = kind == ResultsKind::RegionScan;
  const bool people = kind == ResultsKind::People;

  // Shapes first, then every label over them.
  std::vector<std::optional<size_t>> pairOfFace(marks.faces.size()), pairOfPose(marks.poses.size());
  // Turns the list of pairs into a lookup from each face and each pose. Indices out of range are
  // ignored, and what has no pair stays empty, which is what marks it as alone below.
  for (size_t i = 0; i < marks.pairs.size(); ++i) {
    const auto& p = marks.pairs[i];
    if (p.face < pairOfFace.size()) pairOfFace[p.face] = i;
    if (p.pose < pairOfPose.size()) pairOfPose[p.pose] = i;
  }
  if (regions) {
    if (marks.region) {
      const auto& r = *marks.region;
      cv::rectangle(bgra, rectOf(r.x, r.y, r.w, r.h), kRegion, s.thickness, cv::LINE_8);
    }
    for (const auto& pose : marks.poses) drawPose(bgra, pose, kWholeFramePose, s.thickness);
    // Region poses come second, so they lie on top where both found the same body.
    for (const auto& pose : marks.regionPoses) drawPose(bgra, pose, kRegionPose, s.thickness);
  } else if (people) {
    // `persons` runs parallel to `poses`; stopping at the shorter keeps both lookups in range.
    for (size_t i = 0; i < marks.poses.size() && i < marks.persons.size(); ++i) {
      const PoseResult& pose = marks.poses[i];
      const cv::Scalar colour = personColour(marks.persons[i]);
      drawPose(bgra, pose, colour, s.thickness);
      const Box box = facepose::boxOf(pose.bbox);
      const std::string text = "person " + std::to_string(marks.persons[i]);
      // Priorities: 3 for ids and the "no face" and "no pose" warnings, 2 for distances, 1 for
      // confidences. When space is short, confidences go first.
      labels.push_back({text, colour, {spotsAroundBox(text, s, box), 3}});
    }
  } else {
    for (size_t i = 0; i < marks.poses.size(); ++i) {
      const PoseResult& pose = marks.poses[i];
      if (pairOfPose[i]) {
        drawPose(bgra, pose, pairColour(*pairOfPose[i]), s.thickness);
        continue;
      }
      // Half the line width keeps lone poses behind the paired ones.
      drawPose(bgra, pose, kLonePose, std::max(1, s.thickness / 2));
      const Box box = facepose::boxOf(pose.bbox);
      labels.push_back({"no face", kLonePose, {spotsAroundBox("no face", s, box), 3}});
    }
  }
  for (size_t i = 0; i < marks.faces.size(); ++i) {
    const auto& f = marks.faces[i];
    const Box box = facepose::boxOf(f);
    cv::Scalar colour = regions ? pairColour(0) : pairOfFace[i] ? pairColour(*pairOfFace[i]) : kLoneFace;
    // The way from a face to its colour is face, pair, pose, person. A face joined to nobody keeps
    // the red chosen above.
    if (people && pairOfFace[i] && marks.pairs[*pairOfFace[i]].pose < marks.persons.size())
      colour = personColour(marks.persons[marks.pairs[*pairOfFace[i]].pose]);
    cv::rectangle(bgra, rectOf(f.x, f.y, f.w, f.h), colour, s.thickness, cv::LINE_8);
    if (regions || people) continue;
    // A lone face asks for two labels around the same box; the warning chooses first and the
    // confidence takes another spot if one is free.
    if (!pairOfFace[i]) labels.push_back({"no pose", kLoneFace, {spotsAroundBox("no pose", s, box), 3}});
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(f.confidence));
    labels.push_back({text, colour, {spotsAroundBox(text, s, box), 1}});
  }
  for (size_t i = 0; i < marks.pairs.size() && !people; ++i) {
    const auto& pair = marks.pairs[i];
    if (pair.face >= marks.faces.size() || pair.pose >= marks.poses.size()) continue;
    const auto& f = marks.faces[pair.face];
    const auto* nose = facepose::noseOf(marks.poses[pair.pose]);
    // Without a nose there is no end for the line, so neither the line nor its length is drawn.
    if (nose == nullptr) continue;
    const facepose::Point c = facepose::faceCenter(f.x, f.y, f.w, f.h);
    cv::line(bgra, at(c.x, c.y), at(nose->x, nose->y), pairColour(i), s.thickness, cv::LINE_AA);
    char text[32];
    std::snprintf(text, sizeof text, "%.0f px", pair.distance);
    const double mx = (c.x + nose->x) / 2, my = (c.y + nose->y) / 2;
    // Right of the line's middle, then left of it, moved by the plate's own width, then right and
    // two text heights lower.
    labels.push_back({text, pairColour(i),
                      {{plateAt(text, s, mx + 6, my), plateAt(text, s, mx - 6 - plateAt(text, s, 0, 0).w, my),
                        plateAt(text, s, mx + 6, my + 2 * textSize(text, s, nullptr).height)},
                       2}});
  }

  // The corner text and the legend are always there; labels keep out of them.
  std::string corner = "frame " + std::to_string(marks.frame) + "  faces " + std::to_string(marks.faces.size());
  if (people)
    corner = "frame " + std::to_string(marks.frame) + "  people " + std::to_string(marks.poses.size()) + "  faces " +
             std::to_string(marks.faces.size());
  else if (regions)
    corner += "  poses " + std::to_string(marks.poses.size()) + "  region poses " + std::to_string(marks.regionPoses.size());
  else
    corner += "  poses " + std::to_string(marks.poses.size()) + "  pairs " + std::to_string(marks.pairs.size());
  const Style cornerStyle{s.scale * 1.2, s.thickness};
  // Scales the drop of the corner text: 30 px at scale 0.5, 45 px at 0.75.
  const int line = static_cast<int>(std::lround(30 * s.scale / 0.5));
  const Box cornerPlate = plateAt(corner, cornerStyle, 8, 8 + line);
  // Drawn before placement because its area is known only afterwards, and over the shapes so that
  // it stays readable.
  const Box legend = drawLegend(bgra, kind, s);

  std::vector<LabelRequest> requests;
  for (const Pending& p : labels) requests.push_back(p.request);
  const auto spots = placeLabels(requests, {cornerPlate, legend}, bgra.cols, bgra.rows);
  // A label without a spot is left out.
  for (size_t i = 0; i < labels.size(); ++i)
    if (spots[i]) drawLabel(bgra, labels[i].text, labels[i].request.spots[*spots[i]], s, labels[i].colour);
  drawLabel(bgra, corner, cornerPlate, cornerStyle, cv::Scalar(255, 255, 255, 255));
}

}  // namespace annotate
