#pragma once

// The fusion pass: rewrites the subgraphs that a transformer exporter
// writes out step by step into single nodes the engine runs in one pass
// each. MatMul with a constant weight (plus bias, plus GELU) becomes Dense
// on a weight packed once here; the layer-norm subgraph (with the residual
// sum before it) becomes LayerNorm; scores / c + mask into Softmax becomes
// ScaledSoftmax. Those three operators exist only as results of this pass,
// so their shape rules and kernels live beside it.

#include "engine/graph.h"

namespace engine {

//! Fuses in place; nodes it replaces are removed, the constants they read
//! stay for the pruning that follows.
void fuse(Graph& graph);

}  // namespace engine
