/*
 * Checks where model files are looked for and how a missing or unreadable one is reported: each
 * failure comes back as an empty result with a message in the caller's string, not as an
 * exception.
 */
#include "model_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "blazeface.h"
#include "movenet.h"
#include "test_support.h"

namespace facepose {
namespace {

TEST(ModelFiles, SearchOrderStartsAtTheBuildTimeFolder) {
  std::vector<std::string> folders = modelSearchFolders();
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_EQ(folders[0], FACEPOSE_MODEL_DIR);
  EXPECT_EQ(std::filesystem::path(folders[1]).filename(), "models");
  EXPECT_NE(folders[2].find("share/facepose/models"), std::string::npos);
}

TEST(ModelFiles, MissingModelNamesThePathUnderTheBuildTimeFolder) {
  std::string error;
  EXPECT_FALSE(findModelFile("no_such_model.onnx", error));
  // Only the first search folder appears in the message, although modelSearchFolders lists three,
  // so the expected path is built from the same build-time macro.
  EXPECT_EQ(error, "Model file not found: " + (std::filesystem::path(FACEPOSE_MODEL_DIR) / "no_such_model.onnx").string() +
                       ". Run scripts/setup to fetch the models.");
}

TEST(ModelFiles, UnloadableModelsAreReportedNotThrown) {
  testing_support::TempDir dir;
  const std::string bogus = dir.file("bogus.onnx");
  testing_support::writeText(bogus, "this is not a network");
  std::string error;
  EXPECT_EQ(BlazeFaceDetector::create(bogus, error), nullptr);
  EXPECT_FALSE(error.empty());
  // Cleared between attempts, since text left by the previous failure would satisfy the next check
  // for a non-empty message.
  error.clear();
  EXPECT_EQ(MoveNetDetector::create(bogus, error), nullptr);
  EXPECT_FALSE(error.empty());
  error.clear();
  EXPECT_EQ(MoveNetDetector::create(dir.file("absent.onnx"), error), nullptr);
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace facepose
