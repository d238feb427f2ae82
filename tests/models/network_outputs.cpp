// Runs an ONNX network through the project's inference engine on one
// prepared input and writes the outputs asked for, for the conversion checks.
//
//   network_outputs MODEL.onnx INPUT.f32 HEIGHT WIDTH OUT_PREFIX [OUTPUT ...]
//
// INPUT.f32 holds 3 x HEIGHT x WIDTH float32 values (NCHW, batch 1), fed to
// the input named "input". Each output is written as raw float32 to
// OUT_PREFIX<name>.f32; without names, MoveNet's six heads. Exit status 0 on
// success; 1 with a message on standard error otherwise.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "detection/inference.h"

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "network_outputs: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) return fail("usage: network_outputs MODEL.onnx INPUT.f32 HEIGHT WIDTH OUT_PREFIX [OUTPUT ...]");
  const std::string model = argv[1], inputPath = argv[2], prefix = argv[5];
  const int64_t height = std::stoll(argv[3]), width = std::stoll(argv[4]);
  std::vector<std::string> outputs(argv + 6, argv + argc);
  if (outputs.empty()) outputs = {"center", "kpt_heatmap", "kpt_regress", "kpt_offset", "box_scale", "box_offset"};

  std::vector<float> input(static_cast<size_t>(3 * height * width));
  std::ifstream in(inputPath, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(input.data()), static_cast<std::streamsize>(input.size() * sizeof(float))))
    return fail("cannot read " + inputPath);

  auto session = facepose::inference::openSession(model, {"input", outputs});
  if (!session) return fail(session.error().message);
  std::vector<facepose::inference::OutputTensor> values;
  facepose::Status ran = (*session)->run({{1, 3, height, width}, input}, values);
  if (!ran) return fail(ran.error().message);
  for (size_t i = 0; i < outputs.size(); ++i) {
    std::ofstream out(prefix + outputs[i] + ".f32", std::ios::binary);
    out.write(reinterpret_cast<const char*>(values[i].values),
              static_cast<std::streamsize>(values[i].elementCount() * static_cast<int64_t>(sizeof(float))));
    if (!out) return fail("cannot write " + prefix + outputs[i] + ".f32");
  }
  return 0;
}
