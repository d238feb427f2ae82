/*
 * Turns results into the list of named, explained values that the report shows. figuresOf picks
 * one of three builders by the kind of results; each sums its counts over the frames, then returns
 * the figures in display order with the lead ones first. Values are finished text by then, so
 * percentages, units and "n/a" are settled here through the small formatting helpers.
 */
#include "figures.h"

#include <cstdio>

#include "text_format.h"

namespace annotate {

// The guard keeps 0 of 0 from becoming a division by zero. Nothing is clamped, so a part larger
// than the whole would show more than 100 %; 1 of 3 gives "33.3 %".
std::string share(int64_t part, int64_t whole) {
  if (whole <= 0) return "n/a";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %%", static_cast<double>(part) * 100.0 / static_cast<double>(whole));
  return buf;
}

namespace {

std::string count(int64_t n) { return std::to_string(n); }

// "12 (0.8 % of 1500 faces)"
std::string countOf(int64_t part, int64_t whole, const std::string& of) {
  // With nothing to count this reads like "0 (n/a of 0 faces)", so the zero counts stay visible
  // beside the missing share.
  return count(part) + " (" + share(part, whole) + " of " + count(whole) + " " + of + ")";
}

// The flag separates a true distance of 0 from no distance at all, which the number alone cannot
// tell.
std::string pixels(double v, bool any) { return any ? facepose::oneDecimal(v) + " px" : "n/a"; }

// Draws on two sources: the unmatched faces and poses are counted from the frames, while the other
// figures come from the stored summary. The two agree only if the summary was made from these same
// frames.
std::vector<Figure> syncFigures(const Results& r) {
  int64_t faces = 0, poses = 0, pairs = 0;
  for (const FrameMarks& f : r.frames) {
    // Totals are kept signed so that the differences below are ordinary integer arithmetic. Each
    // pair uses up one face and one pose, so faces minus pairs is the number of faces left alone:
    // 10 faces and 7 pairs give 3.
    faces += static_cast<int64_t>(f.faces.size());
    poses += static_cast<int64_t>(f.poses.size());
    pairs += static_cast<int64_t>(f.pairs.size());
  }
  // Without a stored summary a default Summary stands in; its figures are not recomputed from the
  // frames.
  run::Summary s;
  if (r.summary) s = *r.summary;
  const bool anyPair = s.distanceCount > 0;
  std::vector<Figure> out = {
      {"Faces without a pose", countOf(faces - pairs, faces, "faces"),
       "Faces that no pose was matched to: no free pose nose within 500 px (city-block) of the face's centre.", true},
      {"Poses without a face", countOf(poses - pairs, poses, "poses"),
       "Poses that no face was matched to, including poses without a nose.", true},
      {"Frames analysed", count(s.totalFrames), "Frames of the video that were decoded and searched.", false},
      {"Frames with a face", countOf(s.framesWithFace, s.totalFrames, "frames"), "Frames where at least one face was found.",
       false},
      {"Frames with a pose", countOf(s.framesWithPose, s.totalFrames, "frames"), "Frames where at least one body pose was found.",
       false},
      {"Frames with both", countOf(s.framesWithBoth, s.totalFrames, "frames"),
       "Frames with at least one face and at least one pose.", false},
      {"Sync rate", share(s.framesWithBoth, s.framesWithFace),
       "Frames with both a face and a pose, as a share of the frames with a face.", false},
      {"Pose recall", share(s.framesWithBoth, s.framesWithFace),
       "As run reports it: the same share as the sync rate (frames with a face that also have a pose).", false},
      {"Face-pose pairs", count(s.distanceCount), "Faces matched to a pose: each face, in order, takes the nearest free nose.",
       false},
      {"Mean distance", pixels(s.avgDistance, anyPair),
       "Mean city-block distance (|dx| + |dy|) from a face's centre to its pose's nose, over the pairs.", false},
      {"Median distance", pixels(s.medianDistance, anyPair), "The middle distance of the pairs (the upper one of two).",
       false},
  };
  // The limits are cumulative, not separate bins: a pair at 120 px belongs under 150, 200 and 300,
  // so the shares need not add up to 100 %. Each count must sit beside its own limit, because the
  // name and the definition are both built from that number.
  const std::pair<int64_t, int> bands[] = {{s.under50, 50}, {s.under100, 100}, {s.under150, 150}, {s.under200, 200},
                                           {s.under300, 300}};
  for (const auto& [n, px] : bands)
    out.push_back({"Pairs under " + std::to_string(px) + " px", countOf(n, s.distanceCount, "pairs"),
                   "Pairs whose distance is below " + std::to_string(px) + " px.", false});
  return out;
}

std::vector<Figure> regionFigures(const Results& r) {
  int64_t frames = static_cast<int64_t>(r.frames.size()), withFace = 0, withRegion = 0, faces = 0, poses = 0, regionPoses = 0,
          faceWithoutRegionPose = 0;
  for (const FrameMarks& f : r.frames) {
    // Adding a bool counts the frame once, however many faces it has.
    withFace += !f.faces.empty();
    withRegion += f.region.has_value();
    faces += static_cast<int64_t>(f.faces.size());
    poses += static_cast<int64_t>(f.poses.size());
    regionPoses += static_cast<int64_t>(f.regionPoses.size());
    // Counts frames, not faces: three faces and no region pose add 1. Only frames with a face can
    // count, so withFace is the matching whole for the share.
    faceWithoutRegionPose += !f.faces.empty() && f.regionPoses.empty();
  }
  return {
      {"Frames with a face but no pose in its region", countOf(faceWithoutRegionPose, withFace, "frames with a face"),
       "Frames where the region around the first face gave no head-and-shoulders pose.", true},
      {"Frames analysed", count(frames), "Frames of the video that were decoded and searched.", false},
      {"Frames with a face", countOf(withFace, frames, "frames"), "Frames where at least one face was found.", false},
      {"Frames with a region", countOf(withRegion, frames, "frames"),
       "Frames where a region three times the first face's size was searched again.", false},
      {"Faces", count(faces), "Faces found, all frames.", false},
      {"Whole-frame poses", count(poses), "Head-and-shoulders poses found on the whole frames.", false},
      {"Region poses", count(regionPoses), "Head-and-shoulders poses found inside the regions.", false},
  };
}

// Here a frame's poses are the people seen in it and its faces are those joined to a body, so the
// sums count person-frames: two people seen together for three frames give 6, while withPerson
// grows by only 3. The number of different people comes from the persons list instead.
std::vector<Figure> peopleFigures(const Results& r) {
  int64_t frames = static_cast<int64_t>(r.frames.size()), personFrames = 0, withFace = 0, withPerson = 0;
  for (const FrameMarks& f : r.frames) {
    personFrames += static_cast<int64_t>(f.poses.size());
    withFace += static_cast<int64_t>(f.faces.size());
    withPerson += !f.poses.empty();
  }
  return {
      {"People", count(static_cast<int64_t>(r.persons.size())),
       "Different people seen: each body is followed from frame to frame, and one who comes back keeps the id "
       "when the clothes or the face say who it is.",
       true},
      {"Frames analysed", count(frames), "Frames of the video that were decoded and searched.", false},
      {"Frames with a person", countOf(withPerson, frames, "frames"), "Frames where at least one body was found.", false},
      {"Person-frames", count(personFrames), "Every person in every frame they are seen in.", false},
      {"Person-frames with a face", countOf(withFace, personFrames, "person-frames"),
       "Of those, the ones where a face was joined to the body (nearest nose within 500 px, city-block).", false},
  };
}

}  // namespace

// The run case breaks out to the shared return, so every path returns a list. Having no default
// label lets a compiler with switch warnings point out a kind added later, which would otherwise
// get run's figures.
std::vector<Figure> figuresOf(const Results& results) {
  switch (results.kind) {
    case ResultsKind::RegionScan: return regionFigures(results);
    case ResultsKind::People: return peopleFigures(results);
    case ResultsKind::SyncResult: break;
  }
  return syncFigures(results);
}

}  // namespace annotate
