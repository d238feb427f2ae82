// The one seam between the detectors and the engine that runs their
// networks. A detector builds its input tensor, hands it to a Session and
// decodes the output tensors; which engine runs the network is known only to
// the file that implements openSession (onnx_session.cpp), so swapping the
// engine touches that file alone and tests can put a fake Session in place.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "status.h"

namespace facepose::inference {

// A float32 input tensor: its shape and its values in row-major order, owned
// by the caller for the duration of Session::run.
struct InputTensor {
  std::vector<int64_t> shape;
  std::span<const float> values;
};

// A float32 output tensor. `values` stays valid as long as this object (or a
// copy of it) lives.
struct OutputTensor {
  std::vector<int64_t> shape;
  const float* values = nullptr;
  std::shared_ptr<const void> storage;  // keeps `values` alive

  int64_t elementCount() const;
};

// What a model must offer: the name of its one input and the outputs asked
// for, in the order Session::run returns them.
struct ModelSignature {
  std::string input;
  std::vector<std::string> outputs;
};

class Session {
 public:
  virtual ~Session() = default;
  // Runs the network once. `outputs` is replaced by the signature's outputs,
  // in order. Safe to call from several threads at once; each call runs on
  // the calling thread.
  virtual Status run(const InputTensor& input, std::vector<OutputTensor>& outputs) const = 0;
};

// Loads the model at `path` and checks that it offers `signature`, with
// float32 input and outputs. The error names the file and the reason.
Expected<std::unique_ptr<Session>> openSession(const std::string& path, const ModelSignature& signature);

// The engine and its version, such as "ONNX Runtime 1.30.0".
std::string engineName();

}  // namespace facepose::inference
