#pragma once

// Loading, preparing and running an ONNX model.
//
//   auto model = TRY(Model::load(path));         // parse, check operators
//   TRY_STATUS(model.set_input(0, DataType::Int64, {1, 512}));
//   TRY_STATUS(model.optimize());                // fuse, pack weights, plan
//   auto runnable = TRY(std::move(model).into_runnable());
//   auto outputs = TRY(runnable.run(inputs));
//
// A plan fixes every shape, folds everything that does not depend on the
// inputs' values, and lays out all intermediate buffers in one arena. A
// `Runnable` is immutable: any number of threads may run it at once, each
// run working in an arena of its own.

#include "engine/tensor.h"
#include "util/result.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace engine {

struct Graph;
struct Plan;
struct ModelProto;
class PlanCache;

struct RunOptions {
  //! Threads one run may use; 0 means every hardware thread.
  int threads = 0;
};

class Runnable {
 public:
  //! Runs with inputs of exactly the fixed types and shapes; returns every
  //! graph output.
  util::Result<std::vector<Tensor>> run(std::span<const Tensor> inputs, const RunOptions& options = {}) const;
  //! Runs with inputs of the fixed types but other shapes (a shorter
  //! sequence, say). A plan per distinct set of shapes is made on first use
  //! and kept.
  util::Result<std::vector<Tensor>> run_any_shape(std::span<const Tensor> inputs, const RunOptions& options = {}) const;

  std::size_t input_count() const;
  //! Bytes of the arena a run with the fixed shapes uses.
  std::size_t arena_bytes() const;
  //! Operators a run with the fixed shapes executes, after fusion and folding.
  std::vector<std::string> planned_operators() const;

 private:
  friend class Model;
  util::Result<std::vector<Tensor>> run_plan(const Plan& plan, std::span<const Tensor> inputs, const RunOptions& options) const;

  std::shared_ptr<const Graph> m_graph;
  std::shared_ptr<const Plan> m_plan;
  std::shared_ptr<PlanCache> m_cache;
};

struct ModelOptions {
  //! Replace operator patterns by fused kernels (dense layers with their
  //! bias and activation, layer normalisation). Off only to compare.
  bool fuse = true;
};

class Model {
 public:
  //! Reads a model file; an operator the engine lacks is an error naming it.
  static util::Result<Model> load(const std::filesystem::path& path, ModelOptions options = {});
  //! The same from bytes already in memory (kept alive by the model).
  static util::Result<Model> from_bytes(std::string bytes, ModelOptions options = {});

  Model(Model&&) noexcept;
  Model& operator=(Model&&) noexcept;
  ~Model();

  std::size_t input_count() const;
  //! Fixes the element type and shape of input `index`.
  util::Status set_input(std::size_t index, DataType type, Shape shape);
  //! Fuses operators, packs weights and plans the run for the fixed inputs.
  util::Status optimize();
  //! The prepared model; `optimize` must have succeeded.
  util::Result<Runnable> into_runnable() &&;

 private:
  Model();
  static util::Result<Model> from_proto(ModelProto proto, ModelOptions options);

  std::shared_ptr<Graph> m_graph;
  std::vector<std::optional<Shape>> m_fixed;
  std::shared_ptr<const Plan> m_plan;
  ModelOptions m_options;
};

}  // namespace engine
