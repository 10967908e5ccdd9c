// Debug builds compile this file optimised too: the unoptimised vector code
// is a hundred times slower, which would make the model's tests crawl.
#pragma GCC optimize("O3")
// Vector helpers are always inlined into functions of one instruction set,
// so the warning about passing wide vectors between sets does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "engine/kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <sys/mman.h>

namespace engine::kernels {
namespace {

// Forced inlining is what lets one template serve several instruction sets. The helpers carry no
// target attribute, so they take on the one of the function they are inlined into; as separate
// functions they would be built for the baseline instead.
#define ENGINE_INLINE inline __attribute__((always_inline))
// Goes directly before a for loop. The factor 32 is above the constant trip counts it is used on
// (at most 16 lanes, 12 rows or 4 vectors), so those loops unroll completely.
#define ENGINE_UNROLL _Pragma("GCC unroll 32")
#ifndef PREFETCH_DIST
// Counted in panel rows, not bytes: with 32-column panels a row is 128 bytes, so 32 rows is 4096
// bytes ahead. It can be set from the build command line.
#define PREFETCH_DIST 32
#endif

// Vectors of W floats through GCC's vector extensions; the target attribute
// of the function that inlines them decides the instructions.
template <int W>
struct VecTypes;
template <>
struct VecTypes<4> {
  // F is the naturally aligned type for values held in variables. U has the same lanes but claims
  // only float alignment, so that memory can be accessed through it at any float address.
  typedef float F __attribute__((vector_size(16)));
  typedef float U __attribute__((vector_size(16), aligned(4)));
  typedef std::int32_t I __attribute__((vector_size(16)));
};
template <>
struct VecTypes<8> {
  typedef float F __attribute__((vector_size(32)));
  typedef float U __attribute__((vector_size(32), aligned(4)));
  typedef std::int32_t I __attribute__((vector_size(32)));
};
template <>
struct VecTypes<16> {
  typedef float F __attribute__((vector_size(64)));
  typedef float U __attribute__((vector_size(64), aligned(4)));
  typedef std::int32_t I __attribute__((vector_size(64)));
};

template <int W>
struct Vec {
  using F = typename VecTypes<W>::F;
  using U = typename VecTypes<W>::U;
  using I = typename VecTypes<W>::I;

  // Reads W floats whatever the caller needs, so p must have W readable elements; tails go through
  // padded buffers or scalar loops.
  static ENGINE_INLINE F load(const float* p) { return *reinterpret_cast<const U*>(p); }
  static ENGINE_INLINE void store(float* p, F v) { *reinterpret_cast<U*>(p) = v; }
  static ENGINE_INLINE F splat(float x) { return F{} + x; }
  // Adds the lanes from first to last. Since float addition rounds, totals can differ slightly
  // between vector widths.
  static ENGINE_INLINE float sum(F v) {
    float s = 0;
    ENGINE_UNROLL for (int i = 0; i < W; ++i) s += v[i];
    return s;
  }
  // When the comparison is false, also because a lane is NaN, b is returned. The order of
  // arguments therefore matters: the clamps below pass the input first and the bound second.
  static ENGINE_INLINE F min(F a, F b) { return a < b ? a : b; }
  static ENGINE_INLINE F maxv(F a, F b) { return a > b ? a : b; }
};

// erf by a rational approximation on [-4, 4] (outside it erf is ±1 in
// float): x·P(x²)/Q(x²), odd numerator of degree 13, even denominator of 8.
template <int W>
ENGINE_INLINE typename Vec<W>::F erf_v(typename Vec<W>::F a) {
  using V = Vec<W>;
  auto x = V::maxv(V::min(a, V::splat(4.f)), V::splat(-4.f));
  auto x2 = x * x;
  // Horner's scheme in x², highest coefficient first. The final multiplication by x makes the
  // numerator odd, so the sign of the input carries over. Near 0 the quotient is x · 0.0160960 /
  // 0.0142647, about 1.12838·x, which is the slope 2/√π of erf.
  auto p = x2 * -2.72614225801306e-10f + 2.77068142495902e-08f;
  p = x2 * p + -2.10102402082508e-06f;
  p = x2 * p + -5.69250639462346e-05f;
  p = x2 * p + -7.34990630326855e-04f;
  p = x2 * p + -2.95459980854025e-03f;
  p = x2 * p + -1.60960333262415e-02f;
  p = x * p;
  // All the coefficients of q are negative and x2 is not, so q stays at or below -0.01426 and the
  // division cannot hit zero.
  auto q = x2 * -1.45660718464996e-05f + -2.13374055278905e-04f;
  q = x2 * q + -1.68282697438203e-03f;
  q = x2 * q + -7.37332916720468e-03f;
  q = x2 * q + -1.42647390514189e-02f;
  // The quotient overshoots ±1 by an ulp near the ends of the range.
  return V::maxv(V::min(p / q, V::splat(1.f)), V::splat(-1.f));
}

// exp by range reduction x = n·ln2 + r, a degree-6 polynomial for e^r on
// [-ln2/2, ln2/2] and 2^n built in the exponent bits.
template <int W>
ENGINE_INLINE typename Vec<W>::F exp_v(typename Vec<W>::F a) {
  using V = Vec<W>;
  using I = typename V::I;
  // The bounds keep n within the exponents of normal floats. 88.376 · log2(e) is just under 127.5
  // and rounds to 127, the largest finite exponent; -87.3365 gives -126, the smallest normal one.
  // Inputs above the upper bound give the result for the bound, not infinity.
  auto x = V::maxv(V::min(a, V::splat(88.3762626647949f)), V::splat(-87.3365447505531f));
  // Round x·log2(e) to the nearest integer with the 1.5·2^23 trick.
  auto t = x * 1.44269504088896341f + 12582912.0f;
  // At the size of t neighbouring floats are 1 apart, so the addition has already rounded and this
  // subtraction recovers the integer. It relies on the compiler keeping the two steps: under
  // fast-math rules they could cancel out.
  auto n = t - 12582912.0f;
  // ln2 is subtracted in two parts, 0.693359375 - 0.000212194440. The first is 355/512, short
  // enough that its product with n is exact, so r keeps its low bits even though x and n·ln2
  // nearly cancel.
  auto r = x - n * 0.693359375f;
  r = r - n * -2.12194440e-4f;
  auto p = r * 1.9875691500e-4f + 1.3981999507e-3f;
  p = p * r + 8.3334519073e-3f;
  p = p * r + 4.1665795894e-2f;
  p = p * r + 1.6666665459e-1f;
  p = p * r + 5.0000001201e-1f;
  p = p * r * r + r + 1.0f;
  I ni = __builtin_convertvector(n, I);
  // 127 is the exponent bias of a float and 23 the width of its mantissa. For n = 1 this gives 128
  // << 23, the bits of 2.0f; for n = -126 it gives 1 << 23, the smallest normal float.
  I bits = (ni + 127) << 23;
  auto scale = (typename V::F)bits;
  auto y = p * scale;
  // Below the smallest normal float the result is 0 (masked attention
  // scores land here and must weigh nothing).
  auto zero = V::splat(0.f);
  // Tests the original a, because x has been clamped and can no longer show that the input was too
  // small. An input of -infinity thus gives exactly 0, which the padding in softmax_impl relies
  // on.
  return a < V::splat(-87.3365447505531f) ? zero : y;
}

// Applies f to n floats W at a time; the tail goes through a padded vector
// so that every element sees the same arithmetic.
enum class Unary { Erf, Exp, Gelu };

template <int W>
ENGINE_INLINE typename Vec<W>::F gelu_v(typename Vec<W>::F x);

// The operation is a template argument, so the choice falls away at compile time and the loop in
// map has no branch on it.
template <int W, Unary op>
ENGINE_INLINE typename Vec<W>::F apply(typename Vec<W>::F v) {
  if constexpr (op == Unary::Erf) return erf_v<W>(v);
  if constexpr (op == Unary::Exp) return exp_v<W>(v);
  if constexpr (op == Unary::Gelu) return gelu_v<W>(v);
}

// x and y may be the same array, as in the gelu entry point: each block is loaded in full before
// it is stored at the same position.
template <int W, Unary op>
ENGINE_INLINE void map(const float* x, float* y, std::int64_t n) {
  using V = Vec<W>;
  std::int64_t i = 0;
  for (; i + W <= n; i += W) V::store(y + i, apply<W, op>(V::load(x + i)));
  // With n = 10 and W = 8, one full vector is done and 2 elements remain. The zero lanes are
  // computed too, but only the 2 real results are copied back, so nothing past y + n is written.
  if (i < n) {
    float tmp[W] = {};
    std::memcpy(tmp, x + i, static_cast<std::size_t>(n - i) * 4);
    V::store(tmp, apply<W, op>(V::load(tmp)));
    std::memcpy(y + i, tmp, static_cast<std::size_t>(n - i) * 4);
  }
}

template <int W>
ENGINE_INLINE typename Vec<W>::F gelu_v(typename Vec<W>::F x) {
  // The exact form x · Φ(x) with Φ(x) = (1 + erf(x/√2)) / 2, not the tanh approximation; 0.7071 is
  // 1/√2.
  return x * (erf_v<W>(x * 0.70710678118654752f) + 1.0f) * 0.5f;
}

// C tile = A(MR rows)·B(one panel), then bias and activation.
template <int W, int NV, int MR>
ENGINE_INLINE void micro(std::int64_t k, const float* a, std::int64_t lda, const float* bp, const float* bias,
                         Activation act, float* c, std::int64_t ldc, int cols) {
  using V = Vec<W>;
  using F = typename V::F;
  constexpr int NR = W * NV;
  F acc[MR][NV];
  ENGINE_UNROLL for (int i = 0; i < MR; ++i) ENGINE_UNROLL for (int v = 0; v < NV; ++v) acc[i][v] = F{};
  // Step p adds the product of column p of the A rows and row p of the panel, so after k steps
  // acc[i] holds the whole of row i for this tile. C is then overwritten, not added to; with k = 0
  // the result is just the activated bias.
  for (std::int64_t p = 0; p < k; ++p) {
    // The panel streams in from far caches on the first row block.
    ENGINE_UNROLL for (int v = 0; v < NR; v += 16) __builtin_prefetch(bp + (p + PREFETCH_DIST) * NR + v);
    F b[NV];
    ENGINE_UNROLL for (int v = 0; v < NV; ++v) b[v] = V::load(bp + p * NR + v * W);
    ENGINE_UNROLL for (int i = 0; i < MR; ++i) {
      float av = a[i * lda + p];
      ENGINE_UNROLL for (int v = 0; v < NV; ++v) acc[i][v] += av * b[v];
    }
  }
  // One bias value per column, shared by the rows, added before the activation. It loads NR floats
  // even if cols is smaller, which is why gemm_impl pads the bias of a narrow last panel.
  if (bias) {
    ENGINE_UNROLL for (int v = 0; v < NV; ++v) {
      F bv = V::load(bias + v * W);
      ENGINE_UNROLL for (int i = 0; i < MR; ++i) acc[i][v] += bv;
    }
  }
  if (act == Activation::Gelu) {
    ENGINE_UNROLL for (int i = 0; i < MR; ++i) ENGINE_UNROLL for (int v = 0; v < NV; ++v) acc[i][v] = gelu_v<W>(acc[i][v]);
  }
  // The accumulators are full width even for a narrow last panel. Storing them directly would then
  // write past the last column of C, so the else branch goes through a row buffer and copies only
  // cols floats.
  if (cols == NR) {
    ENGINE_UNROLL for (int i = 0; i < MR; ++i) ENGINE_UNROLL for (int v = 0; v < NV; ++v) V::store(c + i * ldc + v * W, acc[i][v]);
  } else {
    ENGINE_UNROLL for (int i = 0; i < MR; ++i) {
      float row[NR];
      ENGINE_UNROLL for (int v = 0; v < NV; ++v) V::store(row + v * W, acc[i][v]);
      std::memcpy(c + i * ldc, row, static_cast<std::size_t>(cols) * 4);
    }
  }
}

// Rows left over after full blocks: the kernel for exactly that many rows.
template <int W, int NV, int MR>
ENGINE_INLINE void micro_rows(int rows, std::int64_t k, const float* a, std::int64_t lda, const float* bp,
                              const float* bias, Activation act, float* c, std::int64_t ldc, int cols) {
  // Turns a run-time row count into a compile-time one by recursion. With 3 rows left and MR
  // starting at 11, it tries 11, 10 and so on until the kernel for 3 matches. At 0 the recursion
  // ends without doing anything.
  if constexpr (MR > 0) {
    if (rows == MR) return micro<W, NV, MR>(k, a, lda, bp, bias, act, c, ldc, cols);
    micro_rows<W, NV, MR - 1>(rows, k, a, lda, bp, bias, act, c, ldc, cols);
  }
}

template <int W, int NV, int MR>
ENGINE_INLINE void gemm_impl(const float* a, std::int64_t lda, const float* packed, std::int64_t k, std::int64_t n,
                             const float* bias, Activation act, float* c, std::int64_t ldc, std::int64_t r0,
                             std::int64_t r1, std::int64_t p0, std::int64_t p1) {
  // r0..r1 are rows and p0..p1 are panels, not columns, both half-open. a, c and bias point at the
  // start of the full matrices, and calls with disjoint ranges write disjoint parts of C. p1 must
  // not exceed the number of panels, or cols would drop to zero or below.
  constexpr int NR = W * NV;
  for (std::int64_t p = p0; p < p1; ++p) {
    const float* bp = packed + p * NR * k;
    std::int64_t col = p * NR;
    // For n = 70 and NR = 32, panels 0 and 1 have 32 columns and panel 2 starts at column 64 with
    // 6.
    int cols = static_cast<int>(std::min<std::int64_t>(NR, n - col));
    float padded_bias[NR];
    const float* bias_p = nullptr;
    if (bias) {
      if (cols == NR) {
        bias_p = bias + col;
      } else {
        // The kernel loads NR bias values, but only cols exist from here on. The zeros stand in
        // for the rest and affect only columns that are not copied out.
        std::memset(padded_bias, 0, sizeof padded_bias);
        std::memcpy(padded_bias, bias + col, static_cast<std::size_t>(cols) * 4);
        bias_p = padded_bias;
      }
    }
    std::int64_t i = r0;
    // With MR = 12 and 30 rows, two full blocks run and micro_rows takes the remaining 6. The same
    // panel serves all row blocks before the next one is touched, so it can stay in cache.
    for (; i + MR <= r1; i += MR) micro<W, NV, MR>(k, a + i * lda, lda, bp, bias_p, act, c + i * ldc + col, ldc, cols);
    if (i < r1)
      micro_rows<W, NV, MR - 1>(static_cast<int>(r1 - i), k, a + i * lda, lda, bp, bias_p, act, c + i * ldc + col, ldc,
                                cols);
  }
}

template <int W>
ENGINE_INLINE float row_max(const float* row, std::int64_t cols) {
  using V = Vec<W>;
  // The starting value loses to any finite entry and is what an empty row returns. Rows shorter
  // than W skip the vector part and are scanned one by one.
  float m = -INFINITY;
  std::int64_t j = 0;
  if (cols >= W) {
    auto mv = V::load(row);
    for (j = W; j + W <= cols; j += W) mv = V::maxv(mv, V::load(row + j));
    for (int t = 0; t < W; ++t) m = mv[t] > m ? mv[t] : m;
  }
  for (; j < cols; ++j) m = row[j] > m ? row[j] : m;
  return m;
}

template <int W>
ENGINE_INLINE void softmax_impl(float* x, std::int64_t rows, std::int64_t cols);

// y = softmax(x / divisor + bias) for one row; the bias repeats its first
// value when bias_stride is 0.
template <int W>
ENGINE_INLINE void scaled_softmax_impl(const float* x, const float* bias, std::int64_t bias_stride, float divisor, float* y,
                                       std::int64_t cols) {
  using V = Vec<W>;
  auto dv = V::splat(divisor);
  std::int64_t j = 0;
  // Stride 1 gives each column its own bias. Any other stride takes the else branch, which reads
  // bias[0] alone.
  if (bias_stride == 1) {
    for (; j + W <= cols; j += W) V::store(y + j, V::load(x + j) / dv + V::load(bias + j));
    for (; j < cols; ++j) y[j] = x[j] / divisor + bias[j];
  } else {
    auto bv = V::splat(bias[0]);
    for (; j + W <= cols; j += W) V::store(y + j, V::load(x + j) / dv + bv);
    for (; j < cols; ++j) y[j] = x[j] / divisor + bias[0];
  }
  // y now holds the adjusted scores and is normalised in place as a single row.
  softmax_impl<W>(y, 1, cols);
}

template <int W>
ENGINE_INLINE void softmax_impl(float* x, std::int64_t rows, std::int64_t cols) {
  using V = Vec<W>;
  for (std::int64_t r = 0; r < rows; ++r) {
    float* row = x + r * cols;
    // Subtracting the maximum makes the largest exponent 0, so exp cannot overflow, and for a
    // finite maximum the sum is at least 1. For {1000, 1001} the shifted scores are {-1, 0}, the
    // exponentials about {0.368, 1} and the result about {0.269, 0.731}.
    float m = row_max<W>(row, cols);
    auto mv = V::splat(m);
    auto sum = V::splat(0.f);
    std::int64_t j = 0;
    for (; j + W <= cols; j += W) {
      auto e = exp_v<W>(V::load(row + j) - mv);
      V::store(row + j, e);
      sum += e;
    }
    float s = V::sum(sum);
    if (j < cols) {
      float tmp[W];
      // Unused lanes get -infinity, for which exp_v returns 0. Going through exp_v gives the tail
      // the same arithmetic as the full vectors.
      for (int t = 0; t < W; ++t) tmp[t] = j + t < cols ? row[j + t] - m : -INFINITY;
      V::store(tmp, exp_v<W>(V::load(tmp)));
      for (std::int64_t t = j; t < cols; ++t) {
        row[t] = tmp[t - j];
        s += tmp[t - j];
      }
    }
    // One division per row, then multiplications. The scalar tail uses the same reciprocal, so
    // equal scores get equal weights wherever they stand in the row.
    auto inv = V::splat(1.0f / s);
    j = 0;
    for (; j + W <= cols; j += W) V::store(row + j, V::load(row + j) * inv);
    for (; j < cols; ++j) row[j] = row[j] * (1.0f / s);
  }
}

template <int W>
ENGINE_INLINE void layer_norm_impl(const float* x, const float* residual, const float* gamma, const float* beta, float eps,
                                   float* out, std::int64_t rows, std::int64_t cols) {
  using V = Vec<W>;
  for (std::int64_t r = 0; r < rows; ++r) {
    const float* in = x + r * cols;
    float* o = out + r * cols;
    if (residual) {
      // Normalise x + residual: sum into the output row, then work in place.
      const float* res = residual + r * cols;
      std::int64_t j = 0;
      for (; j + W <= cols; j += W) V::store(o + j, V::load(in + j) + V::load(res + j));
      for (; j < cols; ++j) o[j] = in[j] + res[j];
      in = o;
    }
    // Three passes: the mean, the squared deviations, then the output. Nothing is written until
    // both statistics are complete, and each element is read before its own slot is written, so in
    // and o may be the same row.
    auto acc = V::splat(0.f);
    std::int64_t j = 0;
    for (; j + W <= cols; j += W) acc += V::load(in + j);
    float s = V::sum(acc);
    for (; j < cols; ++j) s += in[j];
    float mean = s / static_cast<float>(cols);
    auto mv = V::splat(mean);
    acc = V::splat(0.f);
    j = 0;
    for (; j + W <= cols; j += W) {
      auto d = V::load(in + j) - mv;
      acc += d * d;
    }
    float ss = V::sum(acc);
    for (; j < cols; ++j) ss += (in[j] - mean) * (in[j] - mean);
    // The variance divides by cols, not cols - 1. A positive eps inside the root keeps sd above
    // zero for a constant row. For {1, 3} the mean is 2, ss is 2 and sd about 1, giving {-1, 1}
    // before gamma and beta apply.
    float sd = std::sqrt(ss / static_cast<float>(cols) + eps);
    auto sv = V::splat(sd);
    j = 0;
    for (; j + W <= cols; j += W) V::store(o + j, (V::load(in + j) - mv) / sv * V::load(gamma + j) + V::load(beta + j));
    for (; j < cols; ++j) o[j] = (in[j] - mean) / sd * gamma[j] + beta[j];
  }
}

// One set of entry points per instruction set.
struct Table {
  const char* name;
  // Columns per packed panel. It has to equal the NR the gemm entry was built with, because
  // packing uses this field and the kernel uses its template argument.
  int nr;
  int mr;
  void (*gemm)(const float*, std::int64_t, const float*, std::int64_t, std::int64_t, const float*, Activation, float*,
               std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t);
  void (*softmax)(float*, std::int64_t, std::int64_t);
  void (*layer_norm)(const float*, const float*, const float*, const float*, float, float*, std::int64_t, std::int64_t);
  void (*scaled_softmax)(const float*, const float*, std::int64_t, float, float*, std::int64_t);
  void (*erf)(const float*, float*, std::int64_t);
  void (*exp)(const float*, float*, std::int64_t);
  void (*gelu)(float*, std::int64_t);
};

// Builds the functions and their table from one set of W, NV and MR, so the sizes in the table
// match the kernel. The table is filled by position, so its order must follow the fields of Table.
// An empty target means the baseline instruction set.
#define ENGINE_DEFINE_ISA(suffix, target, W, NV, MR)                                                                  \
  target void gemm_##suffix(const float* a, std::int64_t lda, const float* b, std::int64_t k, std::int64_t n,          \
                            const float* bias, Activation act, float* c, std::int64_t ldc, std::int64_t r0,             \
                            std::int64_t r1, std::int64_t p0, std::int64_t p1) {                                        \
    gemm_impl<W, NV, MR>(a, lda, b, k, n, bias, act, c, ldc, r0, r1, p0, p1);                                           \
  }                                                                                                                     \
  target void softmax_##suffix(float* x, std::int64_t rows, std::int64_t cols) { softmax_impl<W>(x, rows, cols); }     \
  target void layer_norm_##suffix(const float* x, const float* res, const float* g, const float* b, float eps, float* o, \
                                  std::int64_t r, std::int64_t c) {                                                     \
    layer_norm_impl<W>(x, res, g, b, eps, o, r, c);                                                                     \
  }                                                                                                                     \
  target void scaled_softmax_##suffix(const float* x, const float* bias, std::int64_t bs, float d, float* y,          \
                                      std::int64_t c) {                                                                 \
    scaled_softmax_impl<W>(x, bias, bs, d, y, c);                                                                       \
  }                                                                                                                     \
  target void erf_##suffix(const float* x, float* y, std::int64_t n) {                                                 \
    map<W, Unary::Erf>(x, y, n);                                                                                        \
  }                                                                                                                     \
  target void exp_##suffix(const float* x, float* y, std::int64_t n) {                                                 \
    map<W, Unary::Exp>(x, y, n);                                                                                        \
  }                                                                                                                     \
  target void gelu_##suffix(float* x, std::int64_t n) {                                                               \
    map<W, Unary::Gelu>(x, x, n);                                                                                       \
  }                                                                                                                     \
  const Table table_##suffix = {#suffix,           W * NV,         MR,           gemm_##suffix, softmax_##suffix,        \
                                layer_norm_##suffix, scaled_softmax_##suffix, erf_##suffix, exp_##suffix, gelu_##suffix};

// The tile sizes are bounded by the registers. With 2 vectors by 12 rows, AVX-512 needs 24
// accumulators plus 2 for the panel row, out of 32; AVX2 with 2 by 6 needs 12 plus 2, out of 16.
ENGINE_DEFINE_ISA(avx512, __attribute__((target("avx512f,fma"))), 16, 2, 12)
ENGINE_DEFINE_ISA(avx2, __attribute__((target("avx2,fma"))), 8, 2, 6)
ENGINE_DEFINE_ISA(sse2, , 4, 4, 3)

const Table& table() {
  // Chosen once, widest set first, and fixed for the life of the process. Packed weights depend on
  // it, since their layout follows nr.
  static const Table& chosen = [&]() -> const Table& {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return table_avx512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return table_avx2;
    return table_sse2;
  }();
  return chosen;
}

}  // namespace

int panel_width() { return table().nr; }
int row_block() { return table().mr; }
const char* isa_name() { return table().name; }

// A count of floats, not bytes, with n rounded up to whole panels: k = 100 and n = 70 at width 32
// give 96 · 100 = 9600.
std::int64_t packed_size(std::int64_t k, std::int64_t n) {
  std::int64_t nr = panel_width();
  return (n + nr - 1) / nr * nr * k;
}

// Within a panel the rows lie one after another, nr floats each, which is the order micro reads
// them in. At width 32 with k = 100, the element at row 2, column 40 lands in panel 1 at 3200 + 64
// + 8 = 3272. out needs room for packed_size(k, n) floats.
void pack_into(const float* b, std::int64_t k, std::int64_t n, std::int64_t ldb, float* out) {
  std::int64_t nr = panel_width();
  std::int64_t panels = (n + nr - 1) / nr;
  for (std::int64_t p = 0; p < panels; ++p) {
    float* dst = out + p * nr * k;
    std::int64_t col = p * nr;
    std::int64_t cols = std::min(nr, n - col);
    for (std::int64_t r = 0; r < k; ++r) {
      std::memcpy(dst + r * nr, b + r * ldb + col, static_cast<std::size_t>(cols) * 4);
      // The kernel reads full-width rows, so the missing columns of the last panel must hold
      // defined values.
      if (cols < nr) std::memset(dst + r * nr + cols, 0, static_cast<std::size_t>(nr - cols) * 4);
    }
  }
}

std::vector<PackedMatrix> pack_together(std::span<const MatrixRef> matrices) {
  // One block for all: weights are read once per run from far caches, and
  // on 2 MiB pages that costs far fewer TLB misses.
  constexpr std::size_t huge = std::size_t{2} << 20;
  std::vector<std::size_t> offsets;
  std::size_t total = 0;
  for (const auto& m : matrices) {
    offsets.push_back(total);
    // Rounds each size up to 16 floats, or 64 bytes, so that every matrix starts on a 64-byte
    // boundary; 1000 floats take up 1008.
    total += static_cast<std::size_t>((packed_size(m.k, m.n) + 15) / 16 * 16);
  }
  // Whole huge pages, and at least one, so an empty list still gets a valid block.
  std::size_t bytes = std::max<std::size_t>((total * 4 + huge - 1) / huge * huge, huge);
  // The alignment lets the block be backed by huge pages from its first byte. The madvise call
  // that follows is only a hint: its result is ignored, and the code works the same on small
  // pages.
  auto* buffer = static_cast<float*>(::operator new(bytes, std::align_val_t{huge}));
  ::madvise(buffer, bytes, MADV_HUGEPAGE);
  // Memory from the aligned operator new must be released with the same alignment, which the
  // default deleter would not pass.
  std::shared_ptr<float[]> block(buffer, [](float* p) { ::operator delete(p, std::align_val_t{huge}); });
  std::vector<PackedMatrix> packed;
  for (std::size_t i = 0; i < matrices.size(); ++i) {
    const auto& m = matrices[i];
    PackedMatrix p;
    p.k = m.k;
    p.n = m.n;
    p.panel_width = panel_width();
    // Points at this matrix's own part but shares ownership of the whole block. The memory is
    // therefore freed only when the last matrix packed together with it is gone.
    p.data = std::shared_ptr<float[]>(block, buffer + offsets[i]);
    pack_into(m.data, m.k, m.n, m.ld, buffer + offsets[i]);
    packed.push_back(std::move(p));
  }
  return packed;
}

// The returned copy keeps the block alive after the temporary vector is destroyed. Even a tiny
// matrix gets a block of at least 2 MiB here, so many small ones are better packed together.
PackedMatrix pack(const float* b, std::int64_t k, std::int64_t n, std::int64_t ldb) {
  MatrixRef ref{b, k, n, ldb};
  return pack_together(std::span<const MatrixRef>(&ref, 1))[0];
}

// packed_b must have the layout pack_into produces in this process, as the panel width depends on
// the CPU.
void gemm(const float* a, std::int64_t lda, const float* packed_b, std::int64_t k, std::int64_t n, const float* bias,
          Activation act, float* c, std::int64_t ldc, std::int64_t row_begin, std::int64_t row_end,
          std::int64_t panel_begin, std::int64_t panel_end) {
  table().gemm(a, lda, packed_b, k, n, bias, act, c, ldc, row_begin, row_end, panel_begin, panel_end);
}

void softmax_rows(float* x, std::int64_t rows, std::int64_t cols) { table().softmax(x, rows, cols); }

void layer_norm_rows(const float* x, const float* residual, const float* gamma, const float* beta, float eps, float* out,
                     std::int64_t rows, std::int64_t cols) {
  table().layer_norm(x, residual, gamma, beta, eps, out, rows, cols);
}

void scaled_softmax_row(const float* x, const float* bias, std::int64_t bias_stride, float divisor, float* y,
                        std::int64_t cols) {
  table().scaled_softmax(x, bias, bias_stride, divisor, y, cols);
}

void erf(const float* x, float* y, std::int64_t n) { table().erf(x, y, n); }
void exp(const float* x, float* y, std::int64_t n) { table().exp(x, y, n); }
void gelu(float* x, std::int64_t n) { table().gelu(x, n); }

}  // namespace engine::kernels
