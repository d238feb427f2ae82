// Runs a MoveNet ONNX file through the project's inference engine on one
// prepared input and writes the six heads, for the conversion check.
//
//   movenet_heads MODEL.onnx INPUT.f32 HEIGHT WIDTH OUT_PREFIX
//
// INPUT.f32 holds 3 x HEIGHT x WIDTH float32 values (NCHW, batch 1). Each head
// is written as raw float32 to OUT_PREFIX<name>.f32. Exit status 0 on
// success; 1 with a message on standard error otherwise.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "detection/inference.h"

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "movenet_heads: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return fail("usage: movenet_heads MODEL.onnx INPUT.f32 HEIGHT WIDTH OUT_PREFIX");
  const std::string model = argv[1], inputPath = argv[2], prefix = argv[5];
  const int64_t height = std::stoll(argv[3]), width = std::stoll(argv[4]);
  const std::vector<std::string> heads = {"center", "kpt_heatmap", "kpt_regress", "kpt_offset", "box_scale",
                                          "box_offset"};

  std::vector<float> input(static_cast<size_t>(3 * height * width));
  std::ifstream in(inputPath, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(input.data()), static_cast<std::streamsize>(input.size() * sizeof(float))))
    return fail("cannot read " + inputPath);

  auto session = facepose::inference::openSession(model, {"input", heads});
  if (!session) return fail(session.error().message);
  std::vector<facepose::inference::OutputTensor> outputs;
  facepose::Status ran = (*session)->run({{1, 3, height, width}, input}, outputs);
  if (!ran) return fail(ran.error().message);
  for (size_t i = 0; i < heads.size(); ++i) {
    std::ofstream out(prefix + heads[i] + ".f32", std::ios::binary);
    out.write(reinterpret_cast<const char*>(outputs[i].values),
              static_cast<std::streamsize>(outputs[i].elementCount() * static_cast<int64_t>(sizeof(float))));
    if (!out) return fail("cannot write " + prefix + heads[i] + ".f32");
  }
  return 0;
}
