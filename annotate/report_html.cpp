#include "report_html.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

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

// Faces without a pose in a frame.
size_t loneFaces(const FrameMarks& f, ResultsKind kind) {
  if (kind == ResultsKind::RegionScan) return f.regionPoses.empty() ? f.faces.size() : 0;
  return f.faces.size() - f.pairs.size();
}

size_t posesOf(const FrameMarks& f) { return f.poses.size(); }

// The distances the histogram shows: run's pairs; for regionscan, from the
// first face's centre to every nose, whole-frame and region poses apart.
struct Distances {
  std::vector<double> first, second;
};
Distances distances(const Results& r) {
  Distances d;
  for (const FrameMarks& f : r.frames) {
    if (r.kind == ResultsKind::SyncResult) {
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

// Counts per frame as three polylines.
std::string timelineSvg(const Results& r) {
  const double width = 960, height = 220, left = 40, bottom = 24, top = 10;
  size_t maxCount = 1;
  for (const FrameMarks& f : r.frames)
    maxCount = std::max({maxCount, f.faces.size(), f.poses.size(), f.pairs.size(), f.regionPoses.size()});
  const int64_t first = r.frames.empty() ? 0 : r.frames.front().frame;
  const int64_t last = r.frames.empty() ? 1 : std::max(r.frames.back().frame, first + 1);
  auto x = [&](int64_t frame) {
    return left + (width - left - 10) * static_cast<double>(frame - first) / static_cast<double>(last - first);
  };
  auto y = [&](size_t count) {
    return height - bottom - (height - bottom - top) * static_cast<double>(count) / static_cast<double>(maxCount);
  };
  auto line = [&](auto value, const char* colour, const char* name) {
    std::string points;
    for (const FrameMarks& f : r.frames) points += fixed(x(f.frame), 1) + "," + fixed(y(value(f)), 1) + " ";
    return std::string("<polyline class=\"series\" data-series=\"") + name + "\" fill=\"none\" stroke=\"" + colour +
           "\" stroke-width=\"2\" points=\"" + points + "\"/>\n";
  };
  std::string svg = "<svg class=\"chart\" id=\"timeline\" width=\"" + fixed(width, 0) +
                    "\" height=\"" + fixed(height, 0) + "\" viewBox=\"0 0 " + fixed(width, 0) + " " + fixed(height, 0) +
                    "\">\n<rect width=\"100%\" height=\"100%\" fill=\"#fafafa\"/>\n";
  for (size_t c = 0; c <= maxCount; c += std::max<size_t>(1, maxCount / 5))
    svg += "<line x1=\"" + fixed(left, 0) + "\" x2=\"" + fixed(width - 10, 0) + "\" y1=\"" + fixed(y(c), 1) + "\" y2=\"" +
           fixed(y(c), 1) + "\" stroke=\"#ddd\"/><text x=\"4\" y=\"" + fixed(y(c) + 4, 1) +
           "\" font-size=\"11\">" + std::to_string(c) + "</text>\n";
  svg += "<text x=\"" + fixed(left, 0) + "\" y=\"" + fixed(height - 6, 0) + "\" font-size=\"11\">frame " +
         std::to_string(first) + "</text><text x=\"" + fixed(width - 80, 0) + "\" y=\"" + fixed(height - 6, 0) +
         "\" font-size=\"11\">frame " + std::to_string(last) + "</text>\n";
  svg += line([](const FrameMarks& f) { return f.faces.size(); }, kFaceColour, "faces");
  svg += line(posesOf, kPoseColour, r.kind == ResultsKind::RegionScan ? "whole-frame poses" : "poses");
  if (r.kind == ResultsKind::RegionScan)
    svg += line([](const FrameMarks& f) { return f.regionPoses.size(); }, kThirdColour, "region poses");
  else
    svg += line([](const FrameMarks& f) { return f.pairs.size(); }, kThirdColour, "pairs");
  return svg + "</svg>\n";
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

std::string legend(const std::vector<std::pair<const char*, std::string>>& entries) {
  std::string out = "<p class=\"legend\">";
  for (const auto& [colour, name] : entries)
    out += std::string("<span><i style=\"background:") + colour + "\"></i>" + escape(name) + "</span> ";
  return out + "</p>\n";
}

}  // namespace

std::vector<GalleryPick> pickGalleryFrames(const Results& results, size_t count) {
  const auto& frames = results.frames;
  std::map<size_t, std::string> chosen;  // index -> reason
  const size_t share = std::max<size_t>(1, count / 3);
  auto take = [&](std::vector<std::pair<double, size_t>> ranked, auto reason) {
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    size_t taken = 0;
    for (const auto& [score, index] : ranked) {
      if (taken == share || chosen.size() == count) break;
      if (score <= 0 || chosen.count(index)) continue;
      chosen.emplace(index, reason(index));
      ++taken;
    }
  };
  std::vector<std::pair<double, size_t>> lone, far, jumps;
  for (size_t i = 0; i < frames.size(); ++i) {
    lone.emplace_back(static_cast<double>(loneFaces(frames[i], results.kind)), i);
    double largest = 0;
    for (const auto& p : frames[i].pairs) largest = std::max(largest, p.distance);
    far.emplace_back(largest, i);
    if (i > 0) {
      const auto& a = frames[i - 1];
      const auto& b = frames[i];
      const double jump = std::abs(static_cast<double>(a.faces.size()) - static_cast<double>(b.faces.size())) +
                          std::abs(static_cast<double>(a.poses.size()) - static_cast<double>(b.poses.size()));
      jumps.emplace_back(jump >= 2 ? jump : 0, i);
    }
  }
  take(lone, [&](size_t i) {
    const size_t n = loneFaces(frames[i], results.kind);
    return std::to_string(n) + (n == 1 ? " face" : " faces") +
           (results.kind == ResultsKind::RegionScan ? " and no pose in the region" : " without a pose");
  });
  take(far, [&](size_t i) {
    double largest = 0;
    for (const auto& p : frames[i].pairs) largest = std::max(largest, p.distance);
    return "a face " + fixed(largest, 0) + " px from its pose's nose";
  });
  take(jumps, [&](size_t i) {
    return "faces " + std::to_string(frames[i - 1].faces.size()) + " to " + std::to_string(frames[i].faces.size()) +
           ", poses " + std::to_string(frames[i - 1].poses.size()) + " to " + std::to_string(frames[i].poses.size());
  });
  std::vector<GalleryPick> out;
  for (auto& [index, reason] : chosen) out.push_back(GalleryPick{index, std::move(reason)});
  return out;
}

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

std::string reportHtml(const Results& r, const std::string& title, const std::vector<GalleryImage>& gallery) {
  const bool regions = r.kind == ResultsKind::RegionScan;
  size_t withFace = 0, withPose = 0, faces = 0, poses = 0, pairs = 0, regionPoses = 0, withRegion = 0;
  for (const FrameMarks& f : r.frames) {
    withFace += !f.faces.empty();
    withPose += !f.poses.empty();
    faces += f.faces.size();
    poses += f.poses.size();
    pairs += f.pairs.size();
    regionPoses += f.regionPoses.size();
    withRegion += f.region.has_value();
  }
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + escape(title) +
      " \xE2\x80\x94 detection report</title>\n<style>\n"
      "body{font-family:sans-serif;margin:24px;color:#222;max-width:1000px}\n"
      "table{border-collapse:collapse;margin:8px 0 20px}td,th{border:1px solid #ccc;padding:4px 10px;text-align:left}\n"
      "td.num{text-align:right;font-variant-numeric:tabular-nums}\n"
      ".legend span{margin-right:16px}.legend i{display:inline-block;width:12px;height:12px;margin-right:4px;vertical-align:middle}\n"
      ".gallery{display:flex;flex-wrap:wrap;gap:12px}.gallery figure{margin:0;width:310px}"
      ".gallery img{width:310px;border:1px solid #ccc}.gallery figcaption{font-size:13px}\n"
      "</style>\n</head>\n<body>\n<h1>" + escape(title) + "</h1>\n<p>" +
      (regions ? "regionscan frames file" : "run result file") + ", " + std::to_string(r.frames.size()) +
      " analysed frames.</p>\n<h2>Figures</h2>\n<table id=\"figures\">\n<tr><th>figure</th><th>value</th></tr>\n";
  auto row = [&](const std::string& name, const std::string& value) {
    html += "<tr><td>" + escape(name) + "</td><td class=\"num\">" + escape(value) + "</td></tr>\n";
  };
  if (const auto& s = r.summary) {
    const std::pair<const char*, std::string> figures[] = {
        {"totalFrames", std::to_string(s->totalFrames)},
        {"framesWithFace", std::to_string(s->framesWithFace)},
        {"framesWithPose", std::to_string(s->framesWithPose)},
        {"framesWithBoth", std::to_string(s->framesWithBoth)},
        {"syncRate", facepose::shortestDouble(s->syncRate)},
        {"poseRecall", facepose::shortestDouble(s->poseRecall)},
        {"distanceCount", std::to_string(s->distanceCount)},
        {"avgDistance", facepose::shortestDouble(s->avgDistance)},
        {"medianDistance", facepose::shortestDouble(s->medianDistance)},
    };
    for (const auto& [key, value] : figures) row(key, value);
  }
  row("frames analysed", std::to_string(r.frames.size()));
  row("frames with a face", std::to_string(withFace));
  row(regions ? "frames with a whole-frame pose" : "frames with a pose", std::to_string(withPose));
  row("faces", std::to_string(faces));
  row(regions ? "whole-frame poses" : "poses", std::to_string(poses));
  if (regions) {
    row("frames with a region", std::to_string(withRegion));
    row("region poses", std::to_string(regionPoses));
  } else {
    row("face-pose pairs", std::to_string(pairs));
    row("faces without a pose", std::to_string(faces - pairs));
    row("poses without a face", std::to_string(poses - pairs));
  }
  html += "</table>\n<h2>Timeline</h2>\n";
  html += legend({{kFaceColour, "faces"},
                  {kPoseColour, regions ? "whole-frame poses" : "poses"},
                  {kThirdColour, regions ? "region poses" : "face-pose pairs"}});
  html += timelineSvg(r);
  const Distances d = distances(r);
  html += "<h2>Face-nose distances</h2>\n";
  if (regions)
    html += legend({{kPoseColour, "first face to whole-frame pose noses"}, {kThirdColour, "first face to region pose noses"}});
  else
    html += legend({{kThirdColour, "matched pairs (city-block px), 25 px bins, the last holds 475 px and more"}});
  html += histogramSvg(d, regions);
  html += "<h2>Frames worth a look</h2>\n";
  if (gallery.empty()) html += "<p>No frame stands out.</p>\n";
  html += "<div class=\"gallery\">\n";
  for (const GalleryImage& g : gallery)
    html += "<figure><img alt=\"frame " + std::to_string(g.frame) + "\" src=\"data:image/jpeg;base64," + base64(g.jpeg) +
            "\"><figcaption>frame " + std::to_string(g.frame) + ": " + escape(g.reason) + "</figcaption></figure>\n";
  html += "</div>\n</body>\n</html>\n";
  return html;
}

}  // namespace annotate
