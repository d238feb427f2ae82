#include "report_html.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <tuple>
#include <filesystem>

#include "figures.h"
#include "overlay.h"
#include "geometry.h"
#include "text_format.h"

namespace annotate {
namespace {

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

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// The distances the histogram shows: run's pairs; for regionscan, from the
// first face's centre to every nose, whole-frame and region poses apart.
struct Distances {
  std::vector<double> first, second;
};
Distances distances(const Results& r) {
  Distances d;
  for (const FrameMarks& f : r.frames) {
    if (r.kind != ResultsKind::RegionScan) {
      for (const auto& p : f.pairs) d.first.push_back(p.distance);
      continue;
    }
    if (f.faces.empty()) continue;
    const auto& face = f.faces.front();
    const facepose::Point c = facepose::faceCenter(face.x, face.y, face.w, face.h);
    for (const auto& p : f.poses)
      if (const auto* n = facepose::noseOf(p)) d.first.push_back(facepose::cityBlockDistance(c, n->x, n->y));
    for (const auto& p : f.regionPoses)
      if (const auto* n = facepose::noseOf(p)) d.second.push_back(facepose::cityBlockDistance(c, n->x, n->y));
  }
  return d;
}

const char* kFaceColour = "#2e7d32";
const char* kPoseColour = "#1565c0";
const char* kThirdColour = "#ef6c00";

// Counts per frame as three series told apart by width and dashes (a
// series hidden under an equal one still shows through), over an axis of
// seconds when the frame rate is known.
std::string timelineSvg(const Results& r, double fps) {
  const double width = 960, height = 240, left = 40, bottom = 34, top = 10, right = 10;
  size_t maxCount = 1;
  for (const FrameMarks& f : r.frames)
    maxCount = std::max({maxCount, f.faces.size(), f.poses.size(), f.pairs.size(), f.regionPoses.size()});
  const int64_t first = r.frames.empty() ? 0 : r.frames.front().frame;
  const int64_t last = r.frames.empty() ? 1 : std::max(r.frames.back().frame, first + 1);
  auto x = [&](double frame) {
    return left + (width - left - right) * (frame - static_cast<double>(first)) / static_cast<double>(last - first);
  };
  auto y = [&](size_t count) {
    return height - bottom - (height - bottom - top) * static_cast<double>(count) / static_cast<double>(maxCount);
  };
  auto series = [&](auto value, const char* colour, const char* name, const char* style) {
    std::string points;
    for (const FrameMarks& f : r.frames)
      points += fixed(x(static_cast<double>(f.frame)), 1) + "," + fixed(y(value(f)), 1) + " ";
    return std::string("<polyline class=\"series\" data-series=\"") + name + "\" fill=\"none\" stroke=\"" + colour +
           "\" " + style + " points=\"" + points + "\"/>\n";
  };
  std::string svg = "<svg class=\"chart\" id=\"timeline\" width=\"" + fixed(width, 0) + "\" height=\"" + fixed(height, 0) +
                    "\" viewBox=\"0 0 " + fixed(width, 0) + " " + fixed(height, 0) +
                    "\">\n<rect width=\"100%\" height=\"100%\" fill=\"#fafafa\"/>\n";
  for (size_t c = 0; c <= maxCount; c += std::max<size_t>(1, maxCount / 5))
    svg += "<line x1=\"" + fixed(left, 0) + "\" x2=\"" + fixed(width - right, 0) + "\" y1=\"" + fixed(y(c), 1) +
           "\" y2=\"" + fixed(y(c), 1) + "\" stroke=\"#ddd\"/><text x=\"4\" y=\"" + fixed(y(c) + 4, 1) +
           "\" font-size=\"11\">" + std::to_string(c) + "</text>\n";
  // The time axis: a tick at every whole step of seconds that gives 5-12 ticks.
  const double axisY = height - bottom;
  svg += "<line x1=\"" + fixed(left, 0) + "\" x2=\"" + fixed(width - right, 0) + "\" y1=\"" + fixed(axisY, 0) + "\" y2=\"" +
         fixed(axisY, 0) + "\" stroke=\"#888\"/>\n";
  if (fps > 0) {
    const double span = static_cast<double>(last - first) / fps;
    double step = 1;
    for (double s : {0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 900.0, 1800.0, 3600.0}) {
      step = s;
      if (span / s <= 12) break;
    }
    const double t0 = std::ceil(static_cast<double>(first) / fps / step) * step;
    for (double t = t0; t * fps <= static_cast<double>(last) + 1e-9; t += step) {
      const double px = x(t * fps);
      svg += "<line x1=\"" + fixed(px, 1) + "\" x2=\"" + fixed(px, 1) + "\" y1=\"" + fixed(axisY, 0) + "\" y2=\"" +
             fixed(axisY + 5, 0) + "\" stroke=\"#888\"/><text class=\"tick\" x=\"" + fixed(px - 8, 1) + "\" y=\"" +
             fixed(axisY + 17, 0) + "\" font-size=\"11\">" + (step < 1 ? fixed(t, 1) : fixed(t, 0)) + " s</text>\n";
    }
    svg += "<text x=\"" + fixed(width / 2 - 20, 0) + "\" y=\"" + fixed(height - 3, 0) + "\" font-size=\"11\">seconds</text>\n";
  } else {
    svg += "<text x=\"" + fixed(left, 0) + "\" y=\"" + fixed(axisY + 17, 0) + "\" font-size=\"11\">frame " +
           std::to_string(first) + "</text><text x=\"" + fixed(width - 80, 0) + "\" y=\"" + fixed(axisY + 17, 0) +
           "\" font-size=\"11\">frame " + std::to_string(last) + "</text>\n";
  }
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
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", static_cast<int>(bgra[2]), static_cast<int>(bgra[1]),
                static_cast<int>(bgra[0]));
  return buf;
}

// The people and when each is on screen: a row per person, a strip over the
// analysed frames with a bar for every run of frames they are seen in.
std::string peopleTable(const Results& r, double fps) {
  const int64_t first = r.frames.empty() ? 0 : r.frames.front().frame;
  const int64_t last = r.frames.empty() ? 1 : std::max(r.frames.back().frame, first + 1);
  const double width = 600, height = 14;
  std::map<int64_t, std::vector<int64_t>> seen;  // person -> frames, ascending
  std::map<int64_t, size_t> position;             // frame -> its place among the analysed ones
  for (size_t i = 0; i < r.frames.size(); ++i) {
    position[r.frames[i].frame] = i;
    for (int64_t person : r.frames[i].persons)
      if (seen[person].empty() || seen[person].back() != r.frames[i].frame) seen[person].push_back(r.frames[i].frame);
  }
  auto when = [&](int64_t frame) {
    return fps > 0 ? fixed(static_cast<double>(frame) / fps, 1) + " s" : "frame " + std::to_string(frame);
  };
  std::string html = "<table id=\"people\">\n<tr><th>person</th><th>first seen</th><th>last seen</th><th>on screen</th>"
                     "<th>when (" + when(first) + " to " + when(last) + ")</th></tr>\n";
  for (const facepose::PersonSpan& p : r.persons) {
    const std::vector<int64_t>& frames = seen[p.person];
    std::string bars;
    // The timeline's scale: frame `first` at the left edge, `last` at the right.
    const double scale = width / static_cast<double>(last - first);
    // A run goes on while the person is in every analysed frame.
    for (size_t i = 0; i < frames.size();) {
      size_t j = i;
      while (j + 1 < frames.size() && position[frames[j + 1]] == position[frames[j]] + 1) ++j;
      bars += "<rect x=\"" + fixed(static_cast<double>(frames[i] - first) * scale, 1) + "\" y=\"1\" width=\"" +
              fixed(std::max(1.0, static_cast<double>(frames[j] - frames[i] + 1) * scale), 1) + "\" height=\"" +
              fixed(height - 2, 0) + "\"/>";
      i = j + 1;
    }
    html += "<tr class=\"person\"><td>" + std::to_string(p.person) + "</td><td class=\"num\">" + when(p.firstFrame) +
            "</td><td class=\"num\">" + when(p.lastFrame) + "</td><td class=\"num\">" +
            (fps > 0 ? fixed(p.secondsSeen, 1) + " s, " : std::string()) + std::to_string(p.framesSeen) +
            " frames</td><td><svg class=\"strip\" width=\"" + fixed(width, 0) + "\" height=\"" + fixed(height, 0) +
            "\"><rect width=\"100%\" height=\"100%\" fill=\"#eee\"/><g fill=\"" + cssColour(personColour(p.person)) +
            "\">" + bars + "</g></svg></td></tr>\n";
  }
  return html + "</table>\n";
}

// Bars of 25 px bins up to 500 px (beyond: the last bin).
std::string histogramSvg(const Distances& d, bool twoSeries) {
  const int bins = 20;
  const double binWidth = 25, width = 960, height = 220, left = 40, bottom = 24, top = 10;
  std::vector<int> a(bins), b(bins);
  auto bin = [&](double v) { return std::min(bins - 1, std::max(0, static_cast<int>(v / binWidth))); };
  for (double v : d.first) ++a[static_cast<size_t>(bin(v))];
  for (double v : d.second) ++b[static_cast<size_t>(bin(v))];
  int maxCount = 1;
  for (int i = 0; i < bins; ++i) maxCount = std::max({maxCount, a[static_cast<size_t>(i)], b[static_cast<size_t>(i)]});
  const double slot = (width - left - 10) / bins;
  std::string svg = "<svg class=\"chart\" id=\"histogram\" width=\"" +
                    fixed(width, 0) + "\" height=\"" + fixed(height, 0) + "\" viewBox=\"0 0 " + fixed(width, 0) + " " +
                    fixed(height, 0) + "\">\n<rect width=\"100%\" height=\"100%\" fill=\"#fafafa\"/>\n";
  auto bar = [&](int i, int count, double offset, double w, const char* colour) {
    const double h = (height - bottom - top) * count / maxCount;
    return "<rect class=\"bar\" x=\"" + fixed(left + slot * i + offset, 1) + "\" y=\"" + fixed(height - bottom - h, 1) +
           "\" width=\"" + fixed(w, 1) + "\" height=\"" + fixed(h, 1) + "\" fill=\"" + colour + "\"><title>" +
           std::to_string(i * 25) + "-" + std::to_string((i + 1) * 25) + " px: " + std::to_string(count) +
           "</title></rect>\n";
  };
  for (int i = 0; i < bins; ++i) {
    if (twoSeries) {
      svg += bar(i, a[static_cast<size_t>(i)], 2, slot / 2 - 2, kPoseColour);
      svg += bar(i, b[static_cast<size_t>(i)], slot / 2, slot / 2 - 2, kThirdColour);
    } else {
      svg += bar(i, a[static_cast<size_t>(i)], 2, slot - 4, kThirdColour);
    }
    if (i % 4 == 0)
      svg += "<text x=\"" + fixed(left + slot * i, 1) + "\" y=\"" + fixed(height - 6, 0) + "\" font-size=\"11\">" +
             std::to_string(i * 25) + " px</text>\n";
  }
  svg += "<text x=\"4\" y=\"" + fixed(top + 10, 0) + "\" font-size=\"11\">" + std::to_string(maxCount) + "</text>\n";
  return svg + "</svg>\n";
}

// Entries: colour, what it is, and the line style (empty for a swatch).
std::string legend(const std::vector<std::tuple<const char*, std::string, std::string>>& entries) {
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
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                       static_cast<uint8_t>(bytes[i + 2]);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    const uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

std::string reportHtml(const Results& r, const Provenance& p, const std::vector<GalleryImage>& gallery) {
  const bool regions = r.kind == ResultsKind::RegionScan;
  const bool people = r.kind == ResultsKind::People;
  const char* program = regions ? "regionscan" : people ? "track" : "run";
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
  auto fact = [&](const std::string& name, const std::string& value) {
    html += "<tr><th>" + escape(name) + "</th><td>" + escape(value) + "</td></tr>\n";
  };
  fact("Video", p.videoPath);
  std::string format = std::to_string(p.width) + "x" + std::to_string(p.height);
  if (const int turns = facepose::quarterTurns(p.clockwiseTurns); turns != 0) {
    const bool sideways = turns % 2 == 1;
    format += std::string(" stored, shown ") +
              (turns == 1 ? "a quarter turn clockwise" : turns == 2 ? "upside down" : "a quarter turn counterclockwise") +
              " as " + std::to_string(sideways ? p.height : p.width) + "x" + std::to_string(sideways ? p.width : p.height);
  }
  format += ", " + facepose::shortestDouble(p.fps) + " frames a second";
  int64_t inVideo = 0;
  if (std::isfinite(p.duration)) {
    format += ", " + fixed(p.duration, 1) + " s";
    inVideo = static_cast<int64_t>(std::llround(p.duration * p.fps));
  }
  fact("Format", format);
  fact("Frames analysed", std::to_string(p.framesAnalysed) +
                              (inVideo > 0 ? " of about " + std::to_string(inVideo) + " in the video" : std::string()));
  fact("Results", p.resultsPath + (regions ? " (regionscan's frames file" : people ? " (track's people.json" : " (run's result.json") +
                      (p.resultsWritten.empty() ? ")" : ", written " + p.resultsWritten + ")"));
  fact("Made by", std::string(program) + " (results) and annotate (this report), facepose " +
                      p.toolVersion + ", " + p.reportDate);
  html += "</table>\n";

  html += "<h2>Figures</h2>\n<table id=\"figures\">\n<tr><th>figure</th><th>value</th><th>what it means</th></tr>\n";
  for (const Figure& f : figuresOf(r))
    html += std::string(f.lead ? "<tr class=\"lead\">" : "<tr>") + "<td>" + escape(f.name) + "</td><td class=\"num\">" +
            escape(f.value) + "</td><td class=\"def\">" + escape(f.definition) + "</td></tr>\n";
  html += "</table>\n";
  if (people) html += "<h2>People</h2>\n" + peopleTable(r, p.fps);
  html += "<h2>Timeline</h2>\n";
  html += legend({{kFaceColour, "faces", "stroke-width=\"6\" stroke-opacity=\"0.55\""},
                  {kPoseColour, regions ? "whole-frame poses" : "poses", "stroke-width=\"2.5\" stroke-dasharray=\"8 4\""},
                  {kThirdColour, regions ? "region poses" : people ? "faces joined to a person" : "face-pose pairs",
                   "stroke-width=\"1.5\" stroke-dasharray=\"2 3\""}});
  html += timelineSvg(r, p.fps);
  const Distances d = distances(r);
  html += "<h2>Face-nose distances</h2>\n";
  if (regions)
    html += legend({{kPoseColour, "first face to whole-frame pose noses", ""}, {kThirdColour, "first face to region pose noses", ""}});
  else
    html += legend({{kThirdColour, "matched pairs (city-block px), 25 px bins, the last holds 475 px and more", ""}});
  html += histogramSvg(d, regions);
  html += "<h2 id=\"gallery\">Frames worth a look</h2>\n";
  if (gallery.empty())
    html += "<p>No frame stands out: every face has a pose, every pose a face, no pair is over 50 px apart and the "
            "counts never change.</p>\n";
  else
    html += "<p>Click a frame to see it at full size.</p>\n";
  html += "<div class=\"gallery\">\n";
  for (const GalleryImage& g : gallery) {
    const std::string id = "frame-" + std::to_string(g.frame);
    html += "<figure id=\"" + id + "\"><a href=\"#" + id + "\"><img alt=\"frame " + std::to_string(g.frame) +
            "\" src=\"data:image/jpeg;base64," + base64(g.jpeg) + "\"></a><figcaption>frame " + std::to_string(g.frame) +
            (p.fps > 0 ? " (" + fixed(static_cast<double>(g.frame) / p.fps, 2) + " s)" : std::string()) + ": " +
            escape(g.reason) + "<a class=\"close\" href=\"#gallery\">close</a></figcaption></figure>\n";
  }
  html += "</div>\n</body>\n</html>\n";
  return html;
}

}  // namespace annotate
