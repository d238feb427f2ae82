// Runs an ONNX network through the project's inference engine on one
// prepared input and writes the outputs asked for, for the conversion checks.
//
//   network_outputs MODEL.onnx INPUT.f32 HEIGHT WIDTH OUT_PREFIX [OUTPUT ...]
//
// INPUT.f32 holds N x 3 x HEIGHT x WIDTH float32 values (NCHW; the batch N
// follows from the file's size), fed to the input named "input". Each output is written as raw float32 to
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

  if (height <= 0 || width <= 0) return fail("HEIGHT and WIDTH must be positive");
  std::ifstream in(inputPath, std::ios::binary | std::ios::ate);
  if (!in) return fail("cannot read " + inputPath);
  const int64_t image = 3 * height * width * static_cast<int64_t>(sizeof(float));
  const int64_t bytes = in.tellg();
  if (bytes <= 0 || bytes % image != 0)
    return fail(inputPath + ": " + std::to_string(bytes) + " bytes, not a whole number of 3 x HEIGHT x WIDTH images");
  const int64_t batch = bytes / image;
  std::vector<float> input(static_cast<size_t>(bytes) / sizeof(float));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(input.data()), static_cast<std::streamsize>(bytes)))
    return fail("cannot read " + inputPath);

  auto session = facepose::inference::openSession(model, {"input", outputs});
  if (!session) return fail(session.error().message);
  std::vector<facepose::inference::OutputTensor> values;
  facepose::Status ran = (*session)->run({{batch, 3, height, width}, input}, values);
  if (!ran) return fail(ran.error().message);
  for (size_t i = 0; i < outputs.size(); ++i) {
    std::ofstream out(prefix + outputs[i] + ".f32", std::ios::binary);
    out.write(reinterpret_cast<const char*>(values[i].values),
              static_cast<std::streamsize>(values[i].elementCount() * static_cast<int64_t>(sizeof(float))));
    if (!out) return fail("cannot write " + prefix + outputs[i] + ".f32");
  }
  return 0;
}
