// Writes a realistic face_traced.json / pose.json pair, as the tracking and
// pose stages of a pipeline would produce for a video of a few people.
//
//   make_trace_inputs <frames> <face_traced.json> <pose.json> [seed]
//
// Every frame has 0 to 4 people with 17 COCO keypoints; most people have a
// tracked face near their nose, some faces have no pose and some poses no
// face; trace ids persist while a person stays in view.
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
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <frames> <face_traced.json> <pose.json> [seed]\n", argv[0]);
    return 1;
  }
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
  face.put("{\n  \"status\": \"completed\",\n  \"frame_count\": %ld,\n  \"fps\": %.2f,\n  \"frames\": [", frames, fps);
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

    face.put("%s\n    {\n      \"frame_number\": %ld,\n      \"time_seconds\": %.4f,\n      \"faces\": [", n ? "," : "", n,
             static_cast<double>(n) / fps);
    pose.put("%s\n    {\n      \"frame\": %ld,\n      \"timestamp\": %.4f,\n      \"persons\": [", n ? "," : "", n,
             static_cast<double>(n) / fps);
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
                 "          },\n          \"confidence\": %.4f\n        }",
                 faceNumber ? "," : "", faceNumber, p.traceId, x, y, w, h, conf);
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
          pose.put("%s\n            {\n              \"name\": \"%s\",\n              \"x\": %.3f,\n"
                   "              \"y\": %.3f,\n              \"confidence\": %.4f\n            }",
                   k ? "," : "", kJoints[k], kx, ky, 0.3 + 0.7 * uni(rng));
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
               "          \"confidence\": %.4f\n        }",
               i ? "," : "", s.frame, s.x, s.y, s.w, s.h, s.conf);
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
