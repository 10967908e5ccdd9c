#pragma once

// Tensors of the engine: an element type (ONNX's own codes), a shape and a
// flat row-major buffer. `Tensor` owns its bytes; `TensorView` and
// `TensorSpan` borrow them, so kernels read constants, inputs and arena
// buffers the same way.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace engine {

enum class DataType : std::int32_t {
  Float = 1,
  Int32 = 6,
  Int64 = 7,
  Bool = 9,
};

//! True for the element types the engine computes with.
bool is_supported(std::int32_t onnx_type);
std::size_t element_size(DataType type);
//! "float32", "int64", ... for error texts.
const char* type_name(DataType type);

using Shape = std::vector<std::int64_t>;

std::int64_t element_count(const Shape& shape);
//! "[1, 512, 384]".
std::string shape_text(const Shape& shape);

struct TensorView {
  DataType type = DataType::Float;
  Shape shape;
  const void* data = nullptr;

  std::int64_t size() const { return element_count(shape); }
  template <typename T>
  const T* as() const { return static_cast<const T*>(data); }
};

struct TensorSpan {
  DataType type = DataType::Float;
  Shape shape;
  void* data = nullptr;

  std::int64_t size() const { return element_count(shape); }
  template <typename T>
  T* as() const { return static_cast<T*>(data); }
};

class Tensor {
 public:
  Tensor() = default;
  //! A zero-filled tensor with its own buffer.
  Tensor(DataType type, Shape shape);
  //! A tensor over bytes that `owner` keeps alive (a loaded model file), so
  //! large weights are not copied. Such a tensor is only read.
  static Tensor borrowing(DataType type, Shape shape, std::shared_ptr<const void> owner, const std::byte* data);
  //! True for a tensor made by `borrowing`.
  bool borrows() const { return m_borrows; }
  //! The same values in a buffer of the tensor's own.
  Tensor owned_copy() const;

  template <typename T>
  static Tensor from(DataType type, Shape shape, std::span<const T> values) {
    Tensor t(type, std::move(shape));
    std::copy(values.begin(), values.end(), t.data<T>());
    return t;
  }

  DataType type() const { return m_type; }
  const Shape& shape() const { return m_shape; }
  std::int64_t size() const { return element_count(m_shape); }
  std::size_t byte_size() const { return static_cast<std::size_t>(size()) * element_size(m_type); }

  template <typename T>
  T* data() { return reinterpret_cast<T*>(m_data); }
  template <typename T>
  const T* data() const { return reinterpret_cast<const T*>(m_data); }
  void* raw() { return m_data; }
  const void* raw() const { return m_data; }

  TensorView view() const { return {m_type, m_shape, m_data}; }
  TensorSpan span() { return {m_type, m_shape, m_data}; }

  //! Integer elements widened to int64 (for shape-like inputs).
  std::vector<std::int64_t> to_i64() const;

 private:
  DataType m_type = DataType::Float;
  Shape m_shape;
  std::shared_ptr<const void> m_owner;
  std::byte* m_data = nullptr;
  bool m_borrows = false;
};

//! Reads integer elements of a view (int32, int64 or bool) as int64.
std::vector<std::int64_t> read_i64(const TensorView& view);

}  // namespace engine
