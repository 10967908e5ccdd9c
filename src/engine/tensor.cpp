/*
 * Implements tensor storage and the element type helpers behind it. A tensor either allocates its
 * own zeroed, aligned buffer or borrows bytes that a shared owner keeps alive, and both kinds are
 * freed through the same shared pointer. Element size and count determine how many bytes are
 * allocated and copied.
 */
#include "engine/tensor.h"

#include <cstring>
#include <new>

namespace engine {

// The cast works because DataType's values are the ONNX type numbers.
bool is_supported(std::int32_t onnx_type) {
  switch (static_cast<DataType>(onnx_type)) {
    case DataType::Float:
    case DataType::Int32:
    case DataType::Int64:
    case DataType::Bool:
      return true;
  }
  return false;
}

std::size_t element_size(DataType type) {
  switch (type) {
    case DataType::Float:
    case DataType::Int32:
      return 4;
    case DataType::Int64:
      return 8;
    case DataType::Bool:
      return 1;
  }
  return 0;
}

const char* type_name(DataType type) {
  switch (type) {
    case DataType::Float:
      return "float32";
    case DataType::Int32:
      return "int32";
    case DataType::Int64:
      return "int64";
    case DataType::Bool:
      return "bool";
  }
  return "unknown";
}

// An empty shape is a scalar and counts 1; a dimension of 0 makes the count 0.
std::int64_t element_count(const Shape& shape) {
  std::int64_t n = 1;
  for (auto d : shape) n *= d;
  return n;
}

std::string shape_text(const Shape& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i) text += ", ";
    text += std::to_string(shape[i]);
  }
  return text + "]";
}

Tensor::Tensor(DataType type, Shape shape) : m_type(type), m_shape(std::move(shape)) {
  // 64-byte alignment keeps vector loads on cache-line boundaries.
  std::size_t bytes = (byte_size() + 63) / 64 * 64;
  // Sizes round up to whole 64-byte blocks, 100 to 128, and an empty tensor still gets a block.
  auto* buffer = static_cast<std::byte*>(::operator new(bytes == 0 ? 64 : bytes, std::align_val_t{64}));
  std::memset(buffer, 0, bytes);
  // Memory from the aligned new must be released with the same alignment.
  m_owner = std::shared_ptr<void>(buffer, [](void* p) { ::operator delete(p, std::align_val_t{64}); });
  m_data = buffer;
}

Tensor Tensor::borrowing(DataType type, Shape shape, std::shared_ptr<const void> owner, const std::byte* data) {
  Tensor t;
  t.m_type = type;
  t.m_shape = std::move(shape);
  t.m_owner = std::move(owner);
  // The const is cast away only to fit the member; borrowed bytes must not be written.
  t.m_data = const_cast<std::byte*>(data);
  t.m_borrows = true;
  return t;
}

Tensor Tensor::owned_copy() const {
  Tensor t(m_type, m_shape);
  if (byte_size()) std::memcpy(t.m_data, m_data, byte_size());
  return t;
}

std::vector<std::int64_t> read_i64(const TensorView& view) {
  std::vector<std::int64_t> out(static_cast<std::size_t>(view.size()));
  for (std::size_t i = 0; i < out.size(); ++i) {
    switch (view.type) {
      case DataType::Int64:
        out[i] = view.as<std::int64_t>()[i];
        break;
      case DataType::Int32:
        out[i] = view.as<std::int32_t>()[i];
        break;
      case DataType::Bool:
        out[i] = view.as<std::uint8_t>()[i];
        break;
      case DataType::Float:
        // Drops the fraction, so -1.7 becomes -1.
        out[i] = static_cast<std::int64_t>(view.as<float>()[i]);
        break;
    }
  }
  return out;
}

std::vector<std::int64_t> Tensor::to_i64() const { return read_i64(view()); }

}  // namespace engine
