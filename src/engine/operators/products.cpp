// Matrix products: MatMul of two tensors with broadcast batches. Products
// with a weight known at load time become Dense nodes in the fusion pass.

#include "engine/kernels.h"
#include "engine/operators/common.h"

#include <algorithm>

namespace engine::ops {

// Splits the rectangle of rows by panels into disjoint tasks that fn may run on several threads at
// once, so fn must write only inside the range it is given. It aims at about four tasks per
// thread, cutting along panels first and along rows only as far as the panels fall short.
void run_gemm_tasks(std::int64_t rows, std::int64_t panels, int threads,
                    const std::function<void(std::int64_t, std::int64_t, std::int64_t, std::int64_t)>& fn) {
  // Also catches zero rows or panels, which would otherwise lead to a division by zero below.
  if (threads <= 1 || rows * panels <= 1) {
    fn(0, rows, 0, panels);
    return;
  }
  std::int64_t mr = kernels::row_block();
  std::int64_t row_blocks = (rows + mr - 1) / mr;
  std::int64_t target = 4 * threads;
  std::int64_t panel_groups = std::min(panels, target);
  // With 100 rows, a row block of 6, 5 panels and 4 threads: 17 row blocks, target 16, 5 panel
  // groups, 4 row groups of up to 5 blocks, so 20 tasks.
  std::int64_t row_groups = std::min(row_blocks, (target + panel_groups - 1) / panel_groups);
  std::int64_t blocks_per_group = (row_blocks + row_groups - 1) / row_groups;
  // Rounding the group size up can leave fewer groups than planned: 5 blocks in 4 groups means 2
  // blocks each, which fills only 3.
  row_groups = (row_blocks + blocks_per_group - 1) / blocks_per_group;
  parallel_for(panel_groups * row_groups, threads, [&](std::int64_t t) {
    std::int64_t pg = t % panel_groups, rg = t / panel_groups;
    std::int64_t p0 = panels * pg / panel_groups, p1 = panels * (pg + 1) / panel_groups;
    // Each group starts on a multiple of the row block; only the last one may end in a partial
    // block.
    std::int64_t r0 = rg * blocks_per_group * mr, r1 = std::min(rows, (rg + 1) * blocks_per_group * mr);
    if (p0 < p1 && r0 < r1) fn(r0, r1, p0, p1);
  });
}

namespace {

// A 1-D operand becomes a row (left) or a column (right) for the check, and the added dimension is
// left out of the result. [2,1,3,4] by [5,4,6] has batch [2,5] and gives [2,5,3,6].
util::Status infer_matmul(const Node& node, const Ins& in, Outs& out, std::int64_t) {
  TRY_STATUS(need_inputs(node, in, 2, 2));
  TRY_STATUS(need_float(node, *in[0]));
  TRY_STATUS(need_float(node, *in[1]));
  Shape a = in[0]->shape, b = in[1]->shape;
  if (a.empty() || b.empty()) return error(node, "cannot multiply scalars");
  bool a_vec = a.size() == 1, b_vec = b.size() == 1;
  if (a_vec) a.insert(a.begin(), 1);
  if (b_vec) b.push_back(1);
  if (a.back() != b[b.size() - 2]) return error(node, "cannot multiply " + shape_text(in[0]->shape) + " by " + shape_text(in[1]->shape));
  Shape batch = TRY(broadcast_shapes(node, {Shape(a.begin(), a.end() - 2), Shape(b.begin(), b.end() - 2)}));
  if (!a_vec) batch.push_back(a[a.size() - 2]);
  if (!b_vec) batch.push_back(b.back());
  out = {Meta{DataType::Float, batch}};
  return {};
}

util::Status compute_matmul(const Node&, const Views& in, const Spans& out, const ExecContext& ctx) {
  Shape a = in[0].shape, b = in[1].shape;
  if (a.size() == 1) a.insert(a.begin(), 1);
  if (b.size() == 1) b.push_back(1);
  std::int64_t m = a[a.size() - 2], k = a.back(), n = b.back();
  Shape a_batch(a.begin(), a.end() - 2), b_batch(b.begin(), b.end() - 2);
  // The output carries one matrix dimension for each operand that is not a vector; what precedes
  // them is the batch.
  Shape batch(out[0].shape.begin(), out[0].shape.end() - static_cast<std::ptrdiff_t>((in[0].shape.size() > 1) + (in[1].shape.size() > 1)));
  // Batch offsets (in matrices) of A and B for each output matrix.
  std::int64_t batches = element_count(batch);
  auto sa = broadcast_strides(a_batch, batch), sb = broadcast_strides(b_batch, batch);
  std::vector<std::int64_t> ia(static_cast<std::size_t>(batches)), ib(static_cast<std::size_t>(batches));
  {
    // An odometer over the batch shape, last dimension fastest. For A's batch [2,1] against [2,5],
    // ia is 0 five times and then 1 five times.
    std::vector<std::int64_t> idx(batch.size(), 0);
    for (std::int64_t t = 0; t < batches; ++t) {
      std::int64_t oa = 0, ob = 0;
      for (std::size_t d = 0; d < batch.size(); ++d) {
        oa += idx[d] * sa[d];
        ob += idx[d] * sb[d];
      }
      ia[static_cast<std::size_t>(t)] = oa;
      ib[static_cast<std::size_t>(t)] = ob;
      for (std::size_t d = batch.size(); d-- > 0;) {
        if (++idx[d] < batch[d]) break;
        idx[d] = 0;
      }
    }
  }
  const float* pa = in[0].as<float>();
  const float* pb = in[1].as<float>();
  float* pc = out[0].as<float>();
  std::int64_t packed = kernels::packed_size(k, n);
  std::int64_t panels = (n + kernels::panel_width() - 1) / kernels::panel_width();
  auto one = [&](std::int64_t t) {
    // One buffer per worker thread, kept between calls and only ever grown, so concurrent matrices
    // never pack into the same memory.
    thread_local std::vector<float> scratch;
    if (static_cast<std::int64_t>(scratch.size()) < packed) scratch.resize(static_cast<std::size_t>(packed));
    kernels::pack_into(pb + ib[static_cast<std::size_t>(t)] * k * n, k, n, n, scratch.data());
    kernels::gemm(pa + ia[static_cast<std::size_t>(t)] * m * k, k, scratch.data(), k, n, nullptr, kernels::Activation::None,
                  pc + t * m * n, n, 0, m, 0, panels);
  };
  if (batches == 1) {
    thread_local std::vector<float> scratch;
    if (static_cast<std::int64_t>(scratch.size()) < packed) scratch.resize(static_cast<std::size_t>(packed));
    kernels::pack_into(pb + ib[0] * k * n, k, n, n, scratch.data());
    // The tasks must use this pointer: a thread_local is not captured, so naming scratch inside
    // the lambda would reach each worker's own vector instead of the one packed here.
    const float* bp = scratch.data();
    run_gemm_tasks(m, panels, ctx.threads, [&](std::int64_t r0, std::int64_t r1, std::int64_t p0, std::int64_t p1) {
      kernels::gemm(pa + ia[0] * m * k, k, bp, k, n, nullptr, kernels::Activation::None, pc, n, r0, r1, p0, p1);
    });
  } else {
    // Several matrices are spread over the threads whole, each packed and multiplied by one task.
    parallel_for(batches, ctx.threads, one);
  }
  return {};
}

}  // namespace

void add_product_operators(OperatorTable& table) {
  table.insert({
      {"MatMul", {infer_matmul, compute_matmul}},
  });
}

}  // namespace engine::ops
