// The inference seam: model files that cannot serve are refused with the
// file named, and a network that fails to run reaches the caller as an
// Error through both detectors.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "blazeface.h"
#include "detection/model_files.h"
#include "movenet.h"
#include "test_support.h"

namespace facepose {
namespace {

TEST(ModelFiles, MissingModelNamesThePathUnderTheBuildTimeFolder) {
  Expected<std::string> found = findModelFile("no_such_model.onnx");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message, "Model file not found: " +
                                       (std::filesystem::path(FACEPOSE_MODEL_DIR) / "no_such_model.onnx").string() +
                                       ". Run scripts/setup to fetch the models.");
}

TEST(Inference, FilesThatAreNoNetworkAreRefusedWithTheirName) {
  testing_support::TempDir dir;
  const std::string bogus = dir.file("bogus.onnx");
  testing_support::writeText(bogus, "this is not a network");
  for (const std::string& path : {bogus, dir.file("absent.onnx"), dir.path()}) {
    auto session = inference::openSession(path, moveNetSignature());
    ASSERT_FALSE(session) << path;
    EXPECT_EQ(session.error().message.rfind("Cannot load model " + path + ": ", 0), 0u) << session.error().message;
    EXPECT_EQ(session.error().message.find('\n'), std::string::npos);
  }
}

// A network that always fails, as an engine out of memory would.
class FailingSession : public inference::Session {
 public:
  Status run(const inference::InputTensor&, std::vector<inference::OutputTensor>&) const override {
    ++calls;
    return Error{"inference failed: out of memory"};
  }
  mutable int calls = 0;
};

TEST(Inference, AFailedRunReachesTheCallerAsAnError) {
  auto session = std::make_shared<FailingSession>();
  BlazeFaceDetector faces(session);
  MoveNetDetector poses(session);
  std::vector<uint8_t> pixels(64 * 48 * 4, 128);
  const ImageView image{pixels.data(), 64, 48, 64 * 4};

  auto f = faces.detectFaces(image);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message, "inference failed: out of memory");
  auto b = poses.detectBodies(image);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message, "inference failed: out of memory");
  auto guided = poses.detectBodiesWithFaces(image, {{Box{16, 12, 32, 24}, 0.9f}});
  ASSERT_FALSE(guided);
  EXPECT_EQ(session->calls, 3);
}

}  // namespace
}  // namespace facepose
