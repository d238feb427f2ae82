// Writes a realistic face_traced.json / pose.json pair, as the tracking and
// pose stages of a pipeline would produce for a video of a few people.
//
//   make_trace_inputs [--precise] <frames> <face_traced.json> <pose.json> [seed]
//
// Every frame has 0 to 4 people with 17 COCO keypoints; most people have a
// tracked face near their nose, some faces have no pose and some poses no
// face; trace ids persist while a person stays in view. Both files are
// pretty-printed with an indent of two.
//
// --precise writes what a pipeline that keeps every bit writes: coordinates,
// confidences and times in full double precision (17 significant digits),
// and a long status string with escapes (quotes, backslashes, tabs,
// newlines, \u escapes).
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

const char* const kJoints[17] = {"nose",         "left_eye",      "right_eye",  "left_ear",    "right_ear",
                                 "left_shoulder", "right_shoulder", "left_elbow", "right_elbow", "left_wrist",
                                 "right_wrist",  "left_hip",      "right_hip",  "left_knee",   "right_knee",
                                 "left_ankle",   "right_ankle"};
// Offsets of the joints from the nose, in units of the head size.
const double kOffsets[17][2] = {{0, 0},    {-0.3, -0.3}, {0.3, -0.3}, {-0.6, -0.1}, {0.6, -0.1}, {-1.5, 1.5},
                                {1.5, 1.5}, {-2, 3},      {2, 3},      {-2.2, 4.5},  {2.2, 4.5},  {-1, 5},
                                {1, 5},     {-1, 7.5},    {1, 7.5},    {-1, 10},     {1, 10}};

struct Person {
  int traceId;
  double x, y, head;  // nose position and head size in pixels
  double vx, vy;
  bool hasFace;
};

struct Writer {
  std::FILE* f;
  void put(const char* fmt, auto... args) { std::fprintf(f, fmt, args...); }
};

}  // namespace

int main(int argc, char** argv) {
  const bool precise = argc > 1 && std::string(argv[1]) == "--precise";
  if (precise) {
    --argc;
    ++argv;
  }
  if (argc < 4) {
    std::fprintf(stderr, "usage: make_trace_inputs [--precise] <frames> <face_traced.json> <pose.json> [seed]\n");
    return 1;
  }
  // printf forms of a coordinate, a confidence and a time.
  const char* const xy = precise ? "%.17g" : "%.3f";
  const char* const conf4 = precise ? "%.17g" : "%.4f";
  auto num = [](const char* form, double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, form, v);
    return std::string(buf);
  };
  long frames = std::strtol(argv[1], nullptr, 10);
  std::FILE* faceFile = std::fopen(argv[2], "wb");
  std::FILE* poseFile = std::fopen(argv[3], "wb");
  if (faceFile == nullptr || poseFile == nullptr) {
    std::perror("cannot open output");
    return 1;
  }
  std::setvbuf(faceFile, nullptr, _IOFBF, 1 << 20);
  std::setvbuf(poseFile, nullptr, _IOFBF, 1 << 20);
  std::mt19937 rng(argc > 4 ? static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)) : 1);
  std::uniform_real_distribution<double> uni(0, 1);
  std::normal_distribution<double> jitter(0, 1);

  Writer face{faceFile}, pose{poseFile};
  const double fps = 29.97;
  std::string status = "completed";
  if (precise) {
    status.clear();
    for (int i = 0; i < 16; ++i)
      status += "tracker \\\"sort\\\" v2\\tinput C:\\\\videos\\\\session_" + std::to_string(i) +
                ".mp4\\n\\u00e9t\\u00e9 \\/ ok; ";
  }
  face.put("{\n  \"status\": \"%s\",\n  \"frame_count\": %ld,\n  \"fps\": %.2f,\n  \"frames\": [", status.c_str(),
           frames, fps);
  pose.put("{\n  \"frame_count\": %ld,\n  \"fps\": %.2f,\n  \"frames\": [", frames, fps);

  std::vector<Person> people;
  int nextTrace = 1;
  // Per trace, the frames and boxes it was seen in, for the "traces" object.
  struct Step {
    long frame;
    int x, y, w, h;
    double conf;
  };
  std::vector<std::vector<Step>> traces(1);

  for (long n = 0; n < frames; ++n) {
    // People enter and leave now and then; at most four in view.
    if (people.size() < 4 && uni(rng) < 0.01)
      people.push_back({nextTrace++, 200 + 1500 * uni(rng), 150 + 300 * uni(rng), 30 + 30 * uni(rng),
                        jitter(rng), jitter(rng) * 0.3, uni(rng) < 0.85});
    if (!people.empty() && uni(rng) < 0.004) people.erase(people.begin() + static_cast<long>(rng() % people.size()));
    if (people.empty() && n == 0) people.push_back({nextTrace++, 900, 300, 45, 1, 0, true});

    const std::string time = num(conf4, static_cast<double>(n) / fps);
    face.put("%s\n    {\n      \"frame_number\": %ld,\n      \"time_seconds\": %s,\n      \"faces\": [", n ? "," : "", n,
             time.c_str());
    pose.put("%s\n    {\n      \"frame\": %ld,\n      \"timestamp\": %s,\n      \"persons\": [", n ? "," : "", n,
             time.c_str());
    int faceNumber = 0, personIndex = 0;
    for (auto& p : people) {
      p.x += p.vx;
      p.y += p.vy;
      if (p.x < 100 || p.x > 1800) p.vx = -p.vx;
      if (p.y < 100 || p.y > 500) p.vy = -p.vy;
      if (p.hasFace && uni(rng) < 0.95) {
        int w = static_cast<int>(p.head * 2), h = static_cast<int>(p.head * 2.4);
        int x = static_cast<int>(p.x + jitter(rng) * 3) - w / 2, y = static_cast<int>(p.y + jitter(rng) * 3) - h / 2;
        double conf = 0.7 + 0.3 * uni(rng);
        face.put("%s\n        {\n          \"face_number\": %d,\n          \"trace_id\": %d,\n          \"bbox\": {\n"
                 "            \"x\": %d,\n            \"y\": %d,\n            \"width\": %d,\n            \"height\": %d\n"
                 "          },\n          \"confidence\": %s\n        }",
                 faceNumber ? "," : "", faceNumber, p.traceId, x, y, w, h, num(conf4, conf).c_str());
        ++faceNumber;
        if (static_cast<int>(traces.size()) <= p.traceId) traces.resize(static_cast<size_t>(p.traceId) + 1);
        traces[static_cast<size_t>(p.traceId)].push_back({n, x, y, w, h, conf});
      }
      if (uni(rng) < 0.97) {
        double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
        pose.put("%s\n        {\n          \"keypoints\": [", personIndex ? "," : "");
        for (int k = 0; k < 17; ++k) {
          double kx = p.x + kOffsets[k][0] * p.head + jitter(rng) * 2;
          double ky = p.y + kOffsets[k][1] * p.head + jitter(rng) * 2;
          minX = std::min(minX, kx), maxX = std::max(maxX, kx), minY = std::min(minY, ky), maxY = std::max(maxY, ky);
          pose.put("%s\n            {\n              \"name\": \"%s\",\n              \"x\": %s,\n"
                   "              \"y\": %s,\n              \"confidence\": %s\n            }",
                   k ? "," : "", kJoints[k], num(xy, kx).c_str(), num(xy, ky).c_str(),
                   num(conf4, 0.3 + 0.7 * uni(rng)).c_str());
        }
        pose.put("\n          ],\n          \"bbox\": {\n            \"x\": %d,\n            \"y\": %d,\n"
                 "            \"width\": %d,\n            \"height\": %d\n          }\n        }",
                 static_cast<int>(minX), static_cast<int>(minY), static_cast<int>(maxX - minX),
                 static_cast<int>(maxY - minY));
        ++personIndex;
      }
    }
    face.put("%s]\n    }", faceNumber ? "\n      " : "");
    pose.put("%s]\n    }", personIndex ? "\n      " : "");
  }
  face.put("\n  ],\n  \"traces\": {");
  bool first = true;
  for (size_t id = 1; id < traces.size(); ++id) {
    if (traces[id].empty()) continue;
    face.put("%s\n    \"%zu\": {\n      \"path\": [", first ? "" : ",", id);
    first = false;
    for (size_t i = 0; i < traces[id].size(); ++i) {
      const Step& s = traces[id][i];
      face.put("%s\n        {\n          \"frame\": %ld,\n          \"bbox\": {\n            \"x\": %d,\n"
               "            \"y\": %d,\n            \"width\": %d,\n            \"height\": %d\n          },\n"
               "          \"confidence\": %s\n        }",
               i ? "," : "", s.frame, s.x, s.y, s.w, s.h, num(conf4, s.conf).c_str());
    }
    face.put("\n      ]\n    }");
  }
  face.put("\n  }\n}\n");
  pose.put("\n  ]\n}\n");
  bool ok = std::fclose(faceFile) == 0;
  ok = std::fclose(poseFile) == 0 && ok;
  if (!ok) {
    std::perror("cannot write output");
    return 1;
  }
  return 0;
}
