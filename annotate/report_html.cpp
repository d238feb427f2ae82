/*
 * Builds the report as one string of HTML with its style, SVG charts and JPEG frames inside, so
 * the page needs no other file and no script. reportHtml writes the sections from top to bottom.
 * It first works out one Axis, which the people table and the timeline share, so that both place
 * the same frame at the same fraction of their width. The histogram has its own scale and takes
 * its values from distances. Chart colours and dash styles are given once in the drawing code and
 * once in the legends, and the two must agree.
 */
#include "report_html.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <filesystem>

#include "figures.h"
#include "frame_times.h"
#include "overlay.h"
#include "geometry.h"
#include "text_format.h"

namespace annotate {
namespace {

// Goes byte by byte, so UTF-8 text passes unchanged, and an ampersand it writes itself is not
// escaped again. Single quotes stay as they are: the result fits element text and double-quoted
// attributes, not single-quoted ones.
std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The buffer holds 63 characters; a longer number would be cut off, not overflow.
std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// The distances the histogram shows: run's pairs; for regionscan, from the
// first face's centre to every nose, whole-frame and region poses apart.
struct Distances {
  // `second` stays empty unless the results are regionscan's.
  std::vector<double> first, second;
};
Distances distances(const Results& r) {
  Distances d;
  for (const FrameMarks& f : r.frames) {
    if (r.kind != ResultsKind::RegionScan) {
      for (const auto& p : f.pairs) d.first.push_back(p.distance);
      continue;
    }
    // Without a face there is no point to measure from, so the frame adds nothing.
    if (f.faces.empty()) continue;
    // Only the first face counts, as regionscan's region is built around it.
    const auto& face = f.faces.front();
    // The same centre serves both lists, which makes the two sets of poses comparable. Poses
    // without a nose are passed over.
    const facepose::Point c = facepose::faceCenter(face.x, face.y, face.w, face.h);
    for (const auto& p : f.poses)
      if (const auto* n = facepose::noseOf(p)) d.first.push_back(facepose::cityBlockDistance(c, n->x, n->y));
    for (const auto& p : f.regionPoses)
      if (const auto* n = facepose::noseOf(p)) d.second.push_back(facepose::cityBlockDistance(c, n->x, n->y));
  }
  return d;
}

// Where the analysed frames sit on the charts' horizontal axes: at the
// times they are shown when every one has a time, else at their numbers.
struct Axis {
  // True when `at`, `from`, `to` and `period` are in seconds; otherwise they are in frame numbers.
  bool seconds = false;
  std::vector<double> at;  // by place in the results' frames
  double from = 0, to = 1;  // the first and the last frame's places, apart
  double period = 1;        // a frame's length where no next frame says
  // Where frame `i`'s length ends: the next frame's place when that is the
  // video's next frame and the axis is time, else one period on.
  double endOf(const Results& r, size_t i) const {
    // With gaps between the analysed frames, a frame is not stretched to the next one. If every
    // tenth frame is analysed at 25 frames a second, frame 10 at 0.40 s ends at 0.44 s, not at
    // 0.80 s.
    if (seconds && i + 1 < at.size() && r.frames[i + 1].frame == r.frames[i].frame + 1) return at[i + 1];
    return at[i] + period;
  }
};

// The axis is all seconds or all frame numbers, never a mix. `at` ends up with one entry for each
// frame of the results, in their order.
Axis axisOf(const Results& r, double fps, const std::map<int64_t, double>& shownAt) {
  Axis a;
  // Results without frames count as having no times.
  a.seconds = !r.frames.empty();
  for (const FrameMarks& f : r.frames) {
    const std::optional<double> t = shownSeconds(f.frame, fps, shownAt);
    // One frame without a time is enough to give up on seconds. The 0 pushed for it is only a
    // filler, thrown away with the rest below.
    if (!t) a.seconds = false;
    a.at.push_back(t.value_or(0));
  }
  if (a.seconds) {
    // Times can be known without a frame rate, through `shownAt`. The period is then 0, and code
    // that needs a frame's length has to check for that.
    a.period = fps > 0 ? 1 / fps : 0;
  } else {
    a.at.clear();
    for (const FrameMarks& f : r.frames) a.at.push_back(static_cast<double>(f.frame));
  }
  // Takes the ends from the first and last entries, so the frames must be in ascending order. With
  // no frames the defaults 0 and 1 stay.
  if (!a.at.empty()) {
    a.from = a.at.front();
    a.to = a.at.back();
  }
  // A single frame still spans something.
  if (!(a.to > a.from)) a.to = a.from + (a.seconds && a.period > 0 ? a.period : 1);
  // From here on `to` is greater than `from`, which the charts rely on when they divide by the
  // difference.
  return a;
}

// Shared by the timeline and the histogram, so that whole-frame poses, region poses and pairs keep
// their colour from one chart to the other.
const char* kFaceColour = "#2e7d32";
const char* kPoseColour = "#1565c0";
const char* kThirdColour = "#ef6c00";

// Counts per frame as three series told apart by width and dashes (a
// series hidden under an equal one still shows through), over an axis of
// seconds when the frames' times are known.
std::string timelineSvg(const Results& r, const Axis& axis) {
  // The left margin holds the count labels, the bottom one the tick labels and the word under
  // them.
  const double width = 960, height = 240, left = 40, bottom = 34, top = 10, right = 10;
  // Starts at 1, so that results without any detection do not divide by zero in `y`.
  size_t maxCount = 1;
  for (const FrameMarks& f : r.frames)
    maxCount = std::max({maxCount, f.faces.size(), f.poses.size(), f.pairs.size(), f.regionPoses.size()});
  // Maps a place on the axis to the 910 px between the margins: the middle of the axis lands at 40
  // + 455 = 495.
  auto x = [&](double place) { return left + (width - left - right) * (place - axis.from) / (axis.to - axis.from); };
  auto y = [&](size_t count) {
    // SVG's y grows downwards, so a count of 0 lies at 206 and the largest count at 10.
    return height - bottom - (height - bottom - top) * static_cast<double>(count) / static_cast<double>(maxCount);
  };
  // `value` picks the count from a frame. The name, colour and style go into the markup unescaped,
  // so they must be plain constants, as they are below.
  auto series = [&](auto value, const char* colour, const char* name, const char* style) {
    std::string points;
    for (size_t i = 0; i < r.frames.size(); ++i)
      points += fixed(x(axis.at[i]), 1) + "," + fixed(y(value(r.frames[i])), 1) + " ";
    return std::string("<polyline class=\"series\" data-series=\"") + name + "\" fill=\"none\" stroke=\"" + colour +
           "\" " + style + " points=\"" + points + "\"/>\n";
  };
  std::string svg = "<svg class=\"chart\" id=\"timeline\" width=\"" + fixed(width, 0) + "\" height=\"" + fixed(height, 0) +
                    "\" viewBox=\"0 0 " + fixed(width, 0) + " " + fixed(height, 0) +
                    "\">\n<rect width=\"100%\" height=\"100%\" fill=\"#fafafa\"/>\n";
  // A grid line at every count up to 5, then at wider steps: a largest count of 12 gives 12 / 5 =
  // 2, so lines at 0, 2, 4 up to 12.
  for (size_t c = 0; c <= maxCount; c += std::max<size_t>(1, maxCount / 5))
    svg += "<line x1=\"" + fixed(left, 0) + "\" x2=\"" + fixed(width - right, 0) + "\" y1=\"" + fixed(y(c), 1) +
           "\" y2=\"" + fixed(y(c), 1) + "\" stroke=\"#ddd\"/><text x=\"4\" y=\"" + fixed(y(c) + 4, 1) +
           "\" font-size=\"11\">" + std::to_string(c) + "</text>\n";
  // The time axis: a tick at every whole step of seconds that gives 5-12 ticks.
  const double axisY = height - bottom;
  svg += "<line x1=\"" + fixed(left, 0) + "\" x2=\"" + fixed(width - right, 0) + "\" y1=\"" + fixed(axisY, 0) + "\" y2=\"" +
         fixed(axisY, 0) + "\" stroke=\"#888\"/>\n";
  if (axis.seconds) {
    const double span = axis.to - axis.from;
    double step = 1;
    // Takes the first step that divides the span into at most 12 parts. For 45 s, steps of 2 s
    // would make 22.5 parts, so 5 s is chosen, with 9. If none fits, the last step stays and is
    // multiplied by ten as often as needed.
    for (double s : {0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 900.0, 1800.0, 3600.0}) {
      step = s;
      if (span / s <= 12) break;
    }
    while (span / step > 12) step *= 10;  // days of timestamps
    // Ticks counted in whole steps, so that a long axis does not gather
    // the error of adding the step up.
    for (int64_t k = static_cast<int64_t>(std::ceil(axis.from / step - 1e-9)); k * step <= axis.to + 1e-9; ++k) {
      // Ticks lie on multiples of the step, not at the axis's start: from 3 s with steps of 2 s,
      // the first is k = 2, at 4 s. The small slack in the loop keeps a tick that falls exactly on
      // an end.
      const double t = static_cast<double>(k) * step;
      const double px = x(t);
      svg += "<line x1=\"" + fixed(px, 1) + "\" x2=\"" + fixed(px, 1) + "\" y1=\"" + fixed(axisY, 0) + "\" y2=\"" +
             fixed(axisY + 5, 0) + "\" stroke=\"#888\"/><text class=\"tick\" x=\"" + fixed(px - 8, 1) + "\" y=\"" +
             fixed(axisY + 17, 0) + "\" font-size=\"11\">" + (step < 1 ? fixed(t, 1) : fixed(t, 0)) + " s</text>\n";
    }
    svg += "<text x=\"" + fixed(width / 2 - 20, 0) + "\" y=\"" + fixed(height - 3, 0) + "\" font-size=\"11\">seconds</text>\n";
  } else {
    // Without times only the two ends are labelled, with their frame numbers.
    svg += "<text x=\"" + fixed(left, 0) + "\" y=\"" + fixed(axisY + 17, 0) + "\" font-size=\"11\">frame " +
           fixed(axis.from, 0) + "</text><text x=\"" + fixed(width - 80, 0) + "\" y=\"" + fixed(axisY + 17, 0) +
           "\" font-size=\"11\">frame " + fixed(axis.to, 0) + "</text>\n";
  }
  // The order matters, since SVG paints later shapes on top: the widest, half transparent line
  // goes first and the thinner dashed ones over it.
  svg += series([](const FrameMarks& f) { return f.faces.size(); }, kFaceColour, "faces", "stroke-width=\"6\" stroke-opacity=\"0.55\"");
  svg += series([](const FrameMarks& f) { return f.poses.size(); }, kPoseColour,
                r.kind == ResultsKind::RegionScan ? "whole-frame poses" : "poses",
                "stroke-width=\"2.5\" stroke-dasharray=\"8 4\"");
  if (r.kind == ResultsKind::RegionScan)
    svg += series([](const FrameMarks& f) { return f.regionPoses.size(); }, kThirdColour, "region poses",
                  "stroke-width=\"1.5\" stroke-dasharray=\"2 3\"");
  else
    svg += series([](const FrameMarks& f) { return f.pairs.size(); }, kThirdColour,
                  r.kind == ResultsKind::People ? "faces joined" : "pairs",
                  "stroke-width=\"1.5\" stroke-dasharray=\"2 3\"");
  return svg + "</svg>\n";
}

// "#rrggbb" of a BGRA colour.
std::string cssColour(const cv::Scalar& bgra) {
  // Just room for "#", six digits and the closing zero, so each channel has to be within 0 to 255.
  // OpenCV's order is blue, green, red and is reversed here: (80, 200, 0) becomes "#00c850".
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", static_cast<int>(bgra[2]), static_cast<int>(bgra[1]),
                static_cast<int>(bgra[0]));
  return buf;
}

// The people and when each is on screen: a row per person, a strip over the
// analysed frames with a bar for every run of frames they are seen in.
std::string peopleTable(const Results& r, const Axis& axis) {
  const double width = 600, height = 14;
  std::map<int64_t, std::vector<size_t>> seen;  // person -> places in r.frames, ascending
  std::map<int64_t, size_t> place;              // frame -> its place among the analysed ones
  // One pass fills both maps. Frames are visited in order, so each person's places come out
  // ascending, and the check against the last place keeps a person listed twice in one frame from
  // being counted twice.
  for (size_t i = 0; i < r.frames.size(); ++i) {
    place[r.frames[i].frame] = i;
    for (int64_t person : r.frames[i].persons)
      if (seen[person].empty() || seen[person].back() != i) seen[person].push_back(i);
  }
  auto when = [&](double at) { return axis.seconds ? fixed(at, 1) + " s" : "frame " + fixed(at, 0); };
  // A span may name a frame that is not among the analysed ones; it is then given by its number
  // even on an axis of seconds.
  auto whenFrame = [&](int64_t frame) {
    const auto found = place.find(frame);
    return found != place.end() ? when(axis.at[found->second]) : "frame " + std::to_string(frame);
  };
  std::string html = "<table id=\"people\">\n<tr><th>person</th><th>first seen</th><th>last seen</th><th>on screen</th>"
                     "<th>when (" + when(axis.from) + " to " + when(axis.to) + ")</th></tr>\n";
  // The timeline's scale: the first frame at the left edge, the last at the right.
  const double scale = width / (axis.to - axis.from);
  for (const facepose::PersonSpan& p : r.persons) {
    // A person found in no frame gets an empty list here, and so a row with an empty strip.
    const std::vector<size_t>& places = seen[p.person];
    std::string bars;
    // A run goes on while the person is in every analysed frame.
    for (size_t i = 0; i < places.size();) {
      // Extends the run while the places follow one another: places 3, 4, 5 and 9 make two bars,
      // one for 3 to 5 and one for 9. Neighbours here are neighbours among the analysed frames,
      // whatever their numbers in the video.
      size_t j = i;
      while (j + 1 < places.size() && places[j + 1] == places[j] + 1) ++j;
      const double begin = axis.at[places[i]], end = axis.endOf(r, places[j]);
      // At least 1 px wide, so that a short sighting in a long video still shows: 0.04 s on a
      // strip of 600 s would be 0.04 px.
      bars += "<rect x=\"" + fixed((begin - axis.from) * scale, 1) + "\" y=\"1\" width=\"" +
              fixed(std::max(1.0, (end - begin) * scale), 1) + "\" height=\"" + fixed(height - 2, 0) + "\"/>";
      i = j + 1;
    }
    // Seconds on screen are given only when the frame's length is known; the number of frames is
    // always there. The bars take personColour, so a row matches the person's colour in the
    // pictures.
    html += "<tr class=\"person\"><td>" + std::to_string(p.person) + "</td><td class=\"num\">" + whenFrame(p.firstFrame) +
            "</td><td class=\"num\">" + whenFrame(p.lastFrame) + "</td><td class=\"num\">" +
            (axis.seconds && axis.period > 0 ? fixed(p.secondsSeen, 1) + " s, " : std::string()) +
            std::to_string(p.framesSeen) + " frames</td><td><svg class=\"strip\" width=\"" + fixed(width, 0) +
            "\" height=\"" + fixed(height, 0) + "\"><rect width=\"100%\" height=\"100%\" fill=\"#eee\"/><g fill=\"" +
            cssColour(personColour(p.person)) + "\">" + bars + "</g></svg></td></tr>\n";
  }
  return html + "</table>\n";
}

// Bars of 25 px bins up to 500 px (beyond: the last bin).
std::string histogramSvg(const Distances& d, bool twoSeries) {
  const int bins = 20;
  const double binWidth = 25, width = 960, height = 220, left = 40, bottom = 24, top = 10;
  std::vector<int> a(bins), b(bins);
  // Bin n holds distances from 25n up to but not including 25(n + 1): 60 px gives 2.4, so bin 2,
  // which covers 50 to 75. The last bin starts at 475 and takes everything above.
  auto bin = [&](double v) { return std::min(bins - 1, std::max(0, static_cast<int>(v / binWidth))); };
  for (double v : d.first) ++a[static_cast<size_t>(bin(v))];
  for (double v : d.second) ++b[static_cast<size_t>(bin(v))];
  // Both series share this maximum, so their bars can be compared. Starting at 1 avoids a division
  // by zero when there are no distances.
  int maxCount = 1;
  for (int i = 0; i < bins; ++i) maxCount = std::max({maxCount, a[static_cast<size_t>(i)], b[static_cast<size_t>(i)]});
  const double slot = (width - left - 10) / bins;
  std::string svg = "<svg class=\"chart\" id=\"histogram\" width=\"" +
                    fixed(width, 0) + "\" height=\"" + fixed(height, 0) + "\" viewBox=\"0 0 " + fixed(width, 0) + " " +
                    fixed(height, 0) + "\">\n<rect width=\"100%\" height=\"100%\" fill=\"#fafafa\"/>\n";
  auto bar = [&](int i, int count, double offset, double w, const char* colour) {
    // The tallest bar is 186 px high, the space between the top and bottom margins.
    const double h = (height - bottom - top) * count / maxCount;
    // The title inside the bar is what a browser shows when the pointer rests on it, such as
    // "50-75 px: 3".
    return "<rect class=\"bar\" x=\"" + fixed(left + slot * i + offset, 1) + "\" y=\"" + fixed(height - bottom - h, 1) +
           "\" width=\"" + fixed(w, 1) + "\" height=\"" + fixed(h, 1) + "\" fill=\"" + colour + "\"><title>" +
           std::to_string(i * 25) + (i + 1 < bins ? "-" + std::to_string((i + 1) * 25) + " px: " : " px and more: ") +
           std::to_string(count) +
           "</title></rect>\n";
  };
  for (int i = 0; i < bins; ++i) {
    // Two series share a slot of 45.5 px: each bar is 20.75 px wide, the second starts where the
    // first ends, and 2 px stay free on both sides.
    if (twoSeries) {
      svg += bar(i, a[static_cast<size_t>(i)], 2, slot / 2 - 2, kPoseColour);
      svg += bar(i, b[static_cast<size_t>(i)], slot / 2, slot / 2 - 2, kThirdColour);
    } else {
      svg += bar(i, a[static_cast<size_t>(i)], 2, slot - 4, kThirdColour);
    }
    // Every fourth bin is labelled, at 0, 100, 200, 300 and 400 px, to leave room for the text.
    if (i % 4 == 0)
      svg += "<text x=\"" + fixed(left + slot * i, 1) + "\" y=\"" + fixed(height - 6, 0) + "\" font-size=\"11\">" +
             std::to_string(i * 25) + " px</text>\n";
  }
  // The only number on the vertical scale: the count of the highest bar, or 1 when there is none.
  svg += "<text x=\"4\" y=\"" + fixed(top + 10, 0) + "\" font-size=\"11\">" + std::to_string(maxCount) + "</text>\n";
  return svg + "</svg>\n";
}

// Entries: colour, what it is, and the line style (empty for a swatch).
std::string legend(const std::vector<std::tuple<const char*, std::string, std::string>>& entries) {
  // Only the name is escaped; colour and style go in as they are and must be constants of this
  // code.
  std::string out = "<p class=\"legend\">";
  for (const auto& [colour, name, style] : entries) {
    if (style.empty())
      out += std::string("<span><i style=\"background:") + colour + "\"></i>" + escape(name) + "</span> ";
    else
      out += std::string("<span><svg width=\"30\" height=\"10\"><line x1=\"0\" y1=\"5\" x2=\"30\" y2=\"5\" stroke=\"") +
             colour + "\" " + style + "/></svg> " + escape(name) + "</span> ";
  }
  return out + "</p>\n";
}

}  // namespace

std::string base64(const std::string& bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for every three bytes begun: 10 bytes take 16.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap round for input shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts to uint8_t matter where char is signed: a byte of 128 or more would otherwise
    // spread its sign over the bits of the other two.
    const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                       static_cast<uint8_t>(bytes[i + 2]);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
  }
  // One byte left gives two characters and two pads: "A" becomes "QQ==".
  if (i + 1 == bytes.size()) {
    const uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    // Two bytes left give three characters and one pad: "Hi" becomes "SGk=".
    const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

std::string reportHtml(const Results& r, const Provenance& p, const std::vector<GalleryImage>& gallery,
                       const std::map<int64_t, double>& shownAt) {
  // Worked out once, so that the people's strips and the timeline cannot disagree on seconds or
  // frame numbers.
  const Axis axis = axisOf(r, p.fps, shownAt);
  const bool regions = r.kind == ResultsKind::RegionScan;
  const bool people = r.kind == ResultsKind::People;
  const char* program = regions ? "regionscan" : people ? "track" : "run";
  // The heading shows only the file's name; the whole path stands in the source table.
  const std::string title = std::filesystem::path(p.videoPath).filename().string();
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + escape(title) +
      " \xE2\x80\x94 detection report</title>\n<style>\n"
      "body{font-family:sans-serif;margin:24px;color:#222;max-width:1000px}\n"
      "table{border-collapse:collapse;margin:8px 0 20px}td,th{border:1px solid #ccc;padding:4px 10px;text-align:left;"
      "vertical-align:top}\n"
      "td.num{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}td.def{color:#555;font-size:13px}\n"
      "tr.lead td{font-weight:bold;background:#fff6e0}tr.lead td.def{font-weight:normal}\n"
      ".legend span{margin-right:16px}.legend i{display:inline-block;width:12px;height:12px;margin-right:4px;"
      "vertical-align:middle}\n"
      ".gallery{display:flex;flex-wrap:wrap;gap:12px}.gallery figure{margin:0;width:310px}"
      ".gallery img{width:310px;border:1px solid #ccc;cursor:zoom-in}.gallery figcaption{font-size:13px}"
      ".gallery .close{display:none}\n"
      // A frame opened by its link fills the window at its own size.
      ".gallery figure:target{position:fixed;inset:0;width:auto;background:#111;overflow:auto;"
      "z-index:10;padding:12px}\n"
      ".gallery figure:target img{width:auto;max-width:none;cursor:default}"
      ".gallery figure:target figcaption{color:#fff;font-size:16px}"
      ".gallery figure:target .close{display:inline;color:#fff;font-size:16px;margin-left:16px}\n"
      "</style>\n</head>\n<body>\n<h1>" +
      escape(title) + "</h1>\n";

  // Where the results came from.
  html += "<h2>Source</h2>\n<table id=\"provenance\">\n";
  // Adds a row straight to `html`, so the rows appear in the order of the calls. It escapes both
  // texts, so callers pass them raw.
  auto fact = [&](const std::string& name, const std::string& value) {
    html += "<tr><th>" + escape(name) + "</th><td>" + escape(value) + "</td></tr>\n";
  };
  fact("Video", p.videoPath);
  std::string format = std::to_string(p.width) + "x" + std::to_string(p.height);
  // Pixels that are not square are shown as a picture of square ones
  // (wider or higher than stored), as the gallery's pictures are.
  const bool square = p.pixelWidth == p.pixelHeight || p.pixelWidth <= 0 || p.pixelHeight <= 0;
  // An unknown pixel shape, given as zero or less, counts as square.
  const facepose::PictureSize shown =
      facepose::squarePixelSize(p.width, p.height, square ? 1.0 : static_cast<double>(p.pixelWidth) / p.pixelHeight);
  if (!square) format += " with pixels " + std::to_string(p.pixelWidth) + ":" + std::to_string(p.pixelHeight);
  if (const int turns = facepose::quarterTurns(p.clockwiseTurns); turns != 0) {
    // After an odd number of quarter turns width and height change places: 1920x1080 is shown as
    // 1080x1920. The pixel shape is applied first, on the stored frame, and the turn after it.
    const bool sideways = turns % 2 == 1;
    format += std::string(" stored, shown ") +
              (turns == 1 ? "a quarter turn clockwise" : turns == 2 ? "upside down" : "a quarter turn counterclockwise") +
              " as " + std::to_string(sideways ? shown.height : shown.width) + "x" +
              std::to_string(sideways ? shown.width : shown.height);
  } else if (!square) {
    format += ", shown as " + std::to_string(shown.width) + "x" + std::to_string(shown.height);
  }
  format += ", " + facepose::shortestDouble(p.fps) + " frames a second";
  int64_t inVideo = 0;
  // An unknown duration leaves `inVideo` at 0, which drops the "of about" part below. The check
  // has to come before llround, which has no defined result for infinity or NaN.
  if (std::isfinite(p.duration)) {
    format += ", " + fixed(p.duration, 1) + " s";
    // An estimate from length and rate, hence "about": 10 s at 25 frames a second give 250.
    inVideo = static_cast<int64_t>(std::llround(p.duration * p.fps));
  }
  fact("Format", format);
  fact("Frames analysed", std::to_string(p.framesAnalysed) +
                              (inVideo > 0 ? " of about " + std::to_string(inVideo) + " in the video" : std::string()));
  // The bracket opened with the file's kind is closed in either case, with the time of writing
  // inside it when that is known.
  fact("Results", p.resultsPath + (regions ? " (regionscan's frames file" : people ? " (track's people.json" : " (run's result.json") +
                      (p.resultsWritten.empty() ? ")" : ", written " + p.resultsWritten + ")"));
  fact("Made by", std::string(program) + " (results) and annotate (this report), facepose " +
                      p.toolVersion + ", " + p.reportDate);
  html += "</table>\n";

  html += "<h2>Figures</h2>\n<table id=\"figures\">\n<tr><th>figure</th><th>value</th><th>what it means</th></tr>\n";
  // Rows keep the order figuresOf gives them; a leading figure gets the highlighted style.
  for (const Figure& f : figuresOf(r))
    html += std::string(f.lead ? "<tr class=\"lead\">" : "<tr>") + "<td>" + escape(f.name) + "</td><td class=\"num\">" +
            escape(f.value) + "</td><td class=\"def\">" + escape(f.definition) + "</td></tr>\n";
  html += "</table>\n";
  if (people) html += "<h2>People</h2>\n" + peopleTable(r, axis);
  html += "<h2>Timeline</h2>\n";
  // The style strings repeat those in timelineSvg; change both together, or the legend shows a
  // line the chart does not have.
  html += legend({{kFaceColour, "faces", "stroke-width=\"6\" stroke-opacity=\"0.55\""},
                  {kPoseColour, regions ? "whole-frame poses" : "poses", "stroke-width=\"2.5\" stroke-dasharray=\"8 4\""},
                  {kThirdColour, regions ? "region poses" : people ? "faces joined to a person" : "face-pose pairs",
                   "stroke-width=\"1.5\" stroke-dasharray=\"2 3\""}});
  html += timelineSvg(r, axis);
  const Distances d = distances(r);
  html += "<h2>Face-nose distances</h2>\n";
  if (regions)
    html += legend({{kPoseColour, "first face to whole-frame pose noses", ""}, {kThirdColour, "first face to region pose noses", ""}});
  else
    html += legend({{kThirdColour, "matched pairs (city-block px), 25 px bins, the last holds 475 px and more", ""}});
  // The second series is drawn for regionscan only; for the other kinds the bars take the whole
  // slot.
  html += histogramSvg(d, regions);
  html += "<h2 id=\"gallery\">Frames worth a look</h2>\n";
  if (gallery.empty())
    html += "<p>No frame stands out: every face has a pose, every pose a face, no pair is over 50 px apart and the "
            "counts never change.</p>\n";
  else
    html += "<p>Click a frame to see it at full size.</p>\n";
  html += "<div class=\"gallery\">\n";
  for (const GalleryImage& g : gallery) {
    // The same id names the figure and is the target of its link. Clicking makes the figure the
    // page's target, which the style sheet shows over the whole window, and the close link moves
    // the target back to the gallery's heading. This needs a different frame number for each
    // picture.
    const std::string id = "frame-" + std::to_string(g.frame);
    // Uses the same times as the axis, but frame by frame: a caption can carry seconds even where
    // the charts fell back to frame numbers.
    const std::optional<double> seconds = shownSeconds(g.frame, p.fps, shownAt);
    // The picture's bytes go into the page itself as a data URI, so the page grows by about four
    // thirds of each JPEG's size.
    html += "<figure id=\"" + id + "\"><a href=\"#" + id + "\"><img alt=\"frame " + std::to_string(g.frame) +
            "\" src=\"data:image/jpeg;base64," + base64(g.jpeg) + "\"></a><figcaption>frame " + std::to_string(g.frame) +
            (seconds ? " (" + fixed(*seconds, 2) + " s)" : std::string()) + ": " +
            escape(g.reason) + "<a class=\"close\" href=\"#gallery\">close</a></figcaption></figure>\n";
  }
  html += "</div>\n</body>\n</html>\n";
  return html;
}

}  // namespace annotate
