#!/usr/bin/env python3
"""Makes tests/fixtures/engine/tiny_bert.onnx: a one-layer BERT encoder with
hidden size 8, two heads and a 40-word vocabulary, written node by node the
way the PyTorch exporter writes all-MiniLM-L6-v2 (operator set 11: shape
arithmetic through Shape/Gather/Concat, layer norm and GELU as elementary
operators, a -FLT_MAX attention bias). Its weights come from a fixed seed.

Also writes tiny_bert.json with outputs computed here in numpy, an
independent reference for the engine. Run with Debian's python3-onnx:

    /usr/bin/python3 scripts/reference/make_tiny_bert.py
"""
import json
import pathlib

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OUT = pathlib.Path(__file__).resolve().parents[2] / "tests" / "fixtures" / "engine"
H, HEADS, FFN, VOCAB, POSITIONS = 8, 2, 16, 40, 512
HD = H // HEADS
rng = np.random.default_rng(20240611)


def w(*shape, scale=0.5):
    return (rng.standard_normal(shape) * scale).astype(np.float32)


P = {
    "word": w(VOCAB, H), "type": w(2, H), "pos": w(POSITIONS, H),
    "ln0_g": 1 + w(H, scale=0.1), "ln0_b": w(H, scale=0.1),
    "q": w(H, H), "q_b": w(H, scale=0.1), "k": w(H, H), "k_b": w(H, scale=0.1),
    "v": w(H, H), "v_b": w(H, scale=0.1), "o": w(H, H), "o_b": w(H, scale=0.1),
    "ln1_g": 1 + w(H, scale=0.1), "ln1_b": w(H, scale=0.1),
    "f1": w(H, FFN), "f1_b": w(FFN, scale=0.1), "f2": w(FFN, H), "f2_b": w(H, scale=0.1),
    "ln2_g": 1 + w(H, scale=0.1), "ln2_b": w(H, scale=0.1),
}

nodes, inits = [], [numpy_helper.from_array(v, k) for k, v in P.items()]
inits.append(numpy_helper.from_array(np.arange(POSITIONS, dtype=np.int64)[None, :], "position_ids"))
count = [0]


def const(value, dtype=np.float32):
    count[0] += 1
    name = f"c{count[0]}"
    nodes.append(helper.make_node("Constant", [], [name], value=numpy_helper.from_array(np.array(value, dtype=dtype))))
    return name


def op(kind, inputs, **attrs):
    count[0] += 1
    name = f"{kind.lower()}{count[0]}"
    nodes.append(helper.make_node(kind, inputs, [name], name=name, **attrs))
    return name


def layer_norm(x, g, b):
    mean = op("ReduceMean", [x], axes=[-1])
    d = op("Sub", [x, mean])
    var = op("ReduceMean", [op("Pow", [d, const(2.0)])], axes=[-1])
    return op("Add", [op("Mul", [op("Div", [d, op("Sqrt", [op("Add", [var, const(1e-12)])])]), g]), b])


def dense(x, wname, bname):
    return op("Add", [bname, op("MatMul", [x, wname])])


def dim(x, i):
    return op("Unsqueeze", [op("Gather", [op("Shape", [x]), const(i, np.int64)], axis=0)], axes=[0])


def heads(x):
    shape = op("Concat", [dim(x, 0), dim(x, 1), const([HEADS], np.int64), const([HD], np.int64)], axis=0)
    return op("Reshape", [x, shape])


mask = op("Mul", [op("Sub", [const(1.0), op("Cast", [op("Unsqueeze", [op("Unsqueeze", ["attention_mask"], axes=[1])], axes=[2])], to=TensorProto.FLOAT)]),
                  const(-3.4028234663852886e38)])
seq = dim("input_ids", 1)
positions = op("Slice", ["position_ids", const([0], np.int64), seq, const([1], np.int64), const([1], np.int64)])
emb = op("Add", [op("Add", [op("Gather", ["word", "input_ids"]), op("Gather", ["type", "token_type_ids"])]), op("Gather", ["pos", positions])])
x = layer_norm(emb, "ln0_g", "ln0_b")
q = op("Transpose", [heads(dense(x, "q", "q_b"))], perm=[0, 2, 1, 3])
k = op("Transpose", [heads(dense(x, "k", "k_b"))], perm=[0, 2, 3, 1])
v = op("Transpose", [heads(dense(x, "v", "v_b"))], perm=[0, 2, 1, 3])
scores = op("Add", [op("Div", [op("MatMul", [q, k]), const(np.sqrt(HD))]), mask])
ctx = op("Transpose", [op("MatMul", [op("Softmax", [scores], axis=3), v])], perm=[0, 2, 1, 3])
merged = op("Reshape", [ctx, op("Concat", [dim(ctx, 0), dim(ctx, 1), const([H], np.int64)], axis=0)])
x = layer_norm(op("Add", [dense(merged, "o", "o_b"), x]), "ln1_g", "ln1_b")
h = dense(x, "f1", "f1_b")
gelu = op("Mul", [op("Mul", [h, op("Add", [op("Erf", [op("Div", [h, const(1.4142135381698608)])]), const(1.0)])]), const(0.5)])
out = layer_norm(op("Add", [dense(gelu, "f2", "f2_b"), x]), "ln2_g", "ln2_b")
nodes.append(helper.make_node("Identity", [out], ["last_hidden_state"]))

inputs = [helper.make_tensor_value_info(n, TensorProto.INT64, ["batch_size", "sequence_length"])
          for n in ("input_ids", "attention_mask", "token_type_ids")]
output = helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, ["batch_size", "sequence_length", H])
model = helper.make_model(helper.make_graph(nodes, "tiny_bert", inputs, [output], inits),
                          opset_imports=[helper.make_opsetid("", 11)], producer_name="tuvek-tests")
onnx.checker.check_model(model)


def reference(ids, mask, types):
    def ln(t, g, b):
        m = t.mean(-1, keepdims=True)
        d = t - m
        return d / np.sqrt((d * d).mean(-1, keepdims=True) + 1e-12) * g + b

    ids, mask, types = (np.array([a], dtype=np.int64) for a in (ids, mask, types))
    s = ids.shape[1]
    t = P["word"][ids] + P["type"][types] + P["pos"][np.arange(s)][None]
    t = ln(t.astype(np.float64), P["ln0_g"], P["ln0_b"])
    split = lambda a: a.reshape(1, s, HEADS, HD).transpose(0, 2, 1, 3)
    qh, kh, vh = (split(t @ P[n] + P[n + "_b"]) for n in ("q", "k", "v"))
    sc = qh @ kh.transpose(0, 1, 3, 2) / np.sqrt(HD) + ((1 - mask[:, None, None, :]) * -3.4028234663852886e38)
    sc = np.exp(sc - sc.max(-1, keepdims=True))
    sc /= sc.sum(-1, keepdims=True)
    c = (sc @ vh).transpose(0, 2, 1, 3).reshape(1, s, H)
    t = ln(c @ P["o"] + P["o_b"] + t, P["ln1_g"], P["ln1_b"])
    hh = t @ P["f1"] + P["f1_b"]
    from math import erf
    hh = hh * 0.5 * (1 + np.vectorize(erf)(hh / np.sqrt(2)))
    t = ln(hh @ P["f2"] + P["f2_b"] + t, P["ln2_g"], P["ln2_b"])
    return [float(f"{v:.8g}") for v in t.ravel()]


cases = []
for ids, mask, types in [
    ([2, 5, 9, 17, 33, 1, 3], [1] * 7, [0, 0, 0, 1, 1, 1, 0]),
    ([2, 5, 9, 17, 3, 0, 0, 0, 0], [1] * 5 + [0] * 4, [0] * 9),
]:
    cases.append({"input_ids": ids, "attention_mask": mask, "token_type_ids": types, "output": reference(ids, mask, types)})

OUT.mkdir(parents=True, exist_ok=True)
onnx.save(model, str(OUT / "tiny_bert.onnx"))
(OUT / "tiny_bert.json").write_text(json.dumps({"hidden_size": H, "cases": cases}) + "\n")
print("wrote tiny_bert.onnx and tiny_bert.json")
