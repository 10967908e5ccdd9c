#pragma once

// The arithmetic that dominates a transformer run, in SIMD form: products
// with a weight matrix packed once at load time, softmax, layer
// normalisation and the error function. Each routine exists for AVX-512,
// AVX2 and plain SSE2; the best one the processor supports is chosen once,
// when first used, so a binary built on one machine runs on another.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace engine::kernels {

//! The right-hand matrix B (K x N) of C = A·B, rearranged in panels of
//! `panel_width` columns, each stored K rows deep, zero-padded to full panels.
struct PackedMatrix {
  std::int64_t k = 0;
  std::int64_t n = 0;
  int panel_width = 0;
  std::shared_ptr<float[]> data;

  std::int64_t panels() const { return (n + panel_width - 1) / panel_width; }
};

enum class Activation { None, Gelu };

//! Columns of one panel of the kernel in use (same for every matrix).
int panel_width();
//! Rows that the kernel computes at once; callers split rows in multiples.
int row_block();

//! Packs a row-major K x N matrix whose rows are `ldb` floats apart.
PackedMatrix pack(const float* b, std::int64_t k, std::int64_t n, std::int64_t ldb);

struct MatrixRef {
  const float* data;
  std::int64_t k, n, ld;
};
//! Packs several matrices into one block of memory (a model's weights).
std::vector<PackedMatrix> pack_together(std::span<const MatrixRef> matrices);
//! The same into caller-owned storage of `packed_size(k, n)` floats.
std::int64_t packed_size(std::int64_t k, std::int64_t n);
void pack_into(const float* b, std::int64_t k, std::int64_t n, std::int64_t ldb, float* out);

//! C[rows, panels] = act(A·B + bias) for rows [row_begin, row_end) and the
//! column panels [panel_begin, panel_end). A is row-major with `lda`; C with
//! `ldc`; `bias` (N floats) may be null. Disjoint ranges may run in parallel.
void gemm(const float* a, std::int64_t lda, const float* packed_b, std::int64_t k, std::int64_t n, const float* bias,
          Activation act, float* c, std::int64_t ldc, std::int64_t row_begin, std::int64_t row_end,
          std::int64_t panel_begin, std::int64_t panel_end);

//! Softmax of each row of `rows` x `cols` floats, in place.
void softmax_rows(float* x, std::int64_t rows, std::int64_t cols);

//! out = (x - mean) / sqrt(var + eps) * gamma + beta per row of `cols`,
//! where x is `x + residual` when a residual (same shape) is given.
void layer_norm_rows(const float* x, const float* residual, const float* gamma, const float* beta, float eps, float* out,
                     std::int64_t rows, std::int64_t cols);

//! y = softmax(x / divisor + bias) over one row; `bias_stride` 0 repeats
//! bias[0], 1 reads a bias per element.
void scaled_softmax_row(const float* x, const float* bias, std::int64_t bias_stride, float divisor, float* y,
                        std::int64_t cols);

//! y = erf(x) elementwise (max error about 2.5e-7).
void erf(const float* x, float* y, std::int64_t n);
//! y = exp(x) elementwise (relative error about 2e-7; 0 below the float range).
void exp(const float* x, float* y, std::int64_t n);
//! x = 0.5 * x * (1 + erf(x / sqrt(2))), in place.
void gelu(float* x, std::int64_t n);

//! Name of the instruction set in use ("avx512", "avx2", "sse2").
const char* isa_name();

}  // namespace engine::kernels
