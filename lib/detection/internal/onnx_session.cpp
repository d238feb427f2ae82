// The inference engine: ONNX Runtime through its C++ API. The only file of
// the project that knows which engine runs the networks.
#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <exception>
#include <new>

#include "detection/inference.h"

namespace facepose::inference {

namespace {

// One environment for the process, never destroyed: sessions may outlive
// any static object that would own it. Its log goes nowhere; every failure
// comes back to the caller as an Error instead.
Ort::Env& environment() {
  static Ort::Env* env = new Ort::Env(ORT_LOGGING_LEVEL_FATAL, "facepose");
  return *env;
}

std::string oneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

class OnnxSession final : public Session {
 public:
  OnnxSession(Ort::Session session, const ModelSignature& signature)
      : session_(std::move(session)), signature_(signature) {
    for (const std::string& name : signature_.outputs) outputNames_.push_back(name.c_str());
  }

  Status run(const InputTensor& input, std::vector<OutputTensor>& outputs) const override {
    try {
      const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
      // The engine only reads the input; its API takes a non-const pointer.
      Ort::Value in = Ort::Value::CreateTensor<float>(memory, const_cast<float*>(input.values.data()),
                                                       input.values.size(), input.shape.data(), input.shape.size());
      const char* inputName = signature_.input.c_str();
      std::vector<Ort::Value> results = session_.Run(Ort::RunOptions{nullptr}, &inputName, &in, 1,
                                                     outputNames_.data(), outputNames_.size());
      outputs.clear();
      outputs.reserve(results.size());
      for (Ort::Value& value : results) {
        if (!value.IsTensor()) return Error{"output is not a tensor"};
        const Ort::TensorTypeAndShapeInfo info = value.GetTensorTypeAndShapeInfo();
        if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) return Error{"output is not float32"};
        OutputTensor t;
        t.shape = info.GetShape();
        auto owner = std::make_shared<Ort::Value>(std::move(value));
        t.values = owner->GetTensorData<float>();
        t.storage = std::move(owner);
        outputs.push_back(std::move(t));
      }
      return {};
    } catch (const Ort::Exception& e) {
      return Error{"inference failed: " + oneLine(e.what())};
    } catch (const std::bad_alloc&) {
      return Error{"inference failed: out of memory"};
    }
  }

 private:
  // Session::Run is const and may be called from several threads at once.
  mutable Ort::Session session_;
  ModelSignature signature_;
  std::vector<const char*> outputNames_;
};

// Empty when the session offers the signature, else what is missing.
std::string signatureProblem(const Ort::Session& session, const ModelSignature& signature) {
  Ort::AllocatorWithDefaultOptions allocator;
  if (session.GetInputCount() != 1) return "expected one input, found " + std::to_string(session.GetInputCount());
  const std::string input = session.GetInputNameAllocated(0, allocator).get();
  if (input != signature.input) return "expected the input '" + signature.input + "', found '" + input + "'";
  if (session.GetInputTypeInfo(0).GetTensorTypeAndShapeInfo().GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
    return "the input is not float32";
  std::vector<std::string> offered;
  for (size_t i = 0; i < session.GetOutputCount(); ++i)
    offered.emplace_back(session.GetOutputNameAllocated(i, allocator).get());
  for (const std::string& name : signature.outputs) {
    const auto at = std::find(offered.begin(), offered.end(), name);
    if (at == offered.end()) return "no output '" + name + "'";
    const size_t index = static_cast<size_t>(at - offered.begin());
    if (session.GetOutputTypeInfo(index).GetTensorTypeAndShapeInfo().GetElementType() !=
        ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
      return "the output '" + name + "' is not float32";
  }
  return {};
}

}  // namespace

int64_t OutputTensor::elementCount() const {
  int64_t n = 1;
  for (int64_t d : shape) n *= d;
  return n;
}

Expected<std::unique_ptr<Session>> openSession(const std::string& path, const ModelSignature& signature) {
  try {
    Ort::SessionOptions options;
    // Parallelism comes from running several frames at once, one per core;
    // each run stays on its caller's thread.
    options.SetIntraOpNumThreads(1);
    options.SetInterOpNumThreads(1);
    options.SetExecutionMode(ExecutionMode::ORT_SEQUENTIAL);
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    options.AddConfigEntry("session.intra_op.allow_spinning", "0");
    // The memory pattern pays off for one fixed input size; the networks
    // here see several (whole frames, crops, regions), and with it the first
    // two runs of each size are slow instead of the first one.
    options.DisableMemPattern();
    Ort::Session session(environment(), path.c_str(), options);
    if (std::string problem = signatureProblem(session, signature); !problem.empty())
      return Error{"Cannot load model " + path + ": " + problem};
    return std::unique_ptr<Session>(std::make_unique<OnnxSession>(std::move(session), signature));
  } catch (const Ort::Exception& e) {
    return Error{"Cannot load model " + path + ": " + oneLine(e.what())};
  } catch (const std::bad_alloc&) {
    return Error{"Cannot load model " + path + ": out of memory"};
  }
}

std::string engineName() { return std::string("ONNX Runtime ") + Ort::GetVersionString(); }

}  // namespace facepose::inference
