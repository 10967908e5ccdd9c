#!/usr/bin/env python3
"""Our embedding engine against ONNX Runtime on the same model and texts.

    python3 -m venv /tmp/ref && /tmp/ref/bin/pip install tokenizers onnxruntime numpy
    scripts/build   # builds build/release/bench/engine_bench
    /tmp/ref/bin/python bench/engine_compare.py [--bench build/release/bench/engine_bench] [--tokens 32 128 256]

For 200 texts of about 32, 128 and 256 tokens, at 1 thread and at every
hardware thread, it measures sentences per second and the peak resident
memory of each engine, each in a process of its own, and prints a Markdown
table. Both sides do the whole embedding: tokenise, run, pool, normalise.
ONNX Runtime runs twice: on all 512 positions, as the embedder's contract
describes it, and on the real tokens only, as our engine does.

    /tmp/ref/bin/python bench/engine_compare.py --rebuild CORPUS [--files N]

compares a full semantic rebuild with the real model (bench/semantic_query_bench
on the first N Markdown files below CORPUS, every hardware thread) with ONNX
Runtime embedding the same chunk texts in batches of 1, 8 and 32 at every
hardware thread, with the same tokenizer.json and its own truncation and
padding (a batch is padded to its longest member where the file does not pad).
"""
import argparse
import json
import os
import pathlib
import random
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
MODEL = ROOT / "resources" / "models" / "all-MiniLM-L6-v2"
WORDS = ("the index keeps every note of the project and finds passages by meaning rather than by their exact words "
         "while a draft chapter about gardens mentions bread recipes tax deadlines travel plans and the history of "
         "mathematics in old libraries where readers compare versions of a manuscript").split()


def make_texts(tokens, count=200, seed=1):
    import tokenizers
    tok = tokenizers.Tokenizer.from_file(str(MODEL / "tokenizer.json"))
    tok.no_truncation()
    tok.no_padding()
    rng = random.Random(seed * 1000 + tokens)
    texts = []
    while len(texts) < count:
        words = []
        while len(tok.encode(" ".join(words)).ids) < tokens:
            words.append(rng.choice(WORDS))
        texts.append(" ".join(words))
    return texts


def ort_session(threads):
    import onnxruntime
    import tokenizers
    options = onnxruntime.SessionOptions()
    options.intra_op_num_threads = threads
    options.inter_op_num_threads = 1
    session = onnxruntime.InferenceSession(str(MODEL / "model.onnx"), options, providers=["CPUExecutionProvider"])
    return session, tokenizers.Tokenizer.from_file(str(MODEL / "tokenizer.json"))


def rate(embed, groups, items):
    """Items per second of embed() over every group, for at least 2 seconds after a warm-up call."""
    embed(groups[0])
    rounds, start = 0, time.perf_counter()
    while True:
        for g in groups:
            embed(g)
        rounds += 1
        elapsed = time.perf_counter() - start
        if elapsed >= 2.0:
            return rounds * items / elapsed


def ort_worker(texts_file, threads, mode):
    import numpy as np
    texts = pathlib.Path(texts_file).read_text(encoding="utf-8").splitlines()
    session, tok = ort_session(threads)

    def embed(text):
        e = tok.encode(text)
        ids, mask, types = (np.array([v[:512]], dtype=np.int64) for v in (e.ids, e.attention_mask, e.type_ids))
        if mode == "padded":
            pad = 512 - ids.shape[1]
            ids, mask, types = (np.pad(a, ((0, 0), (0, pad))) for a in (ids, mask, types))
        else:
            n = int(mask[0].sum())
            ids, mask, types = ids[:, :n], mask[:, :n], types[:, :n]
        hidden = session.run(None, {"input_ids": ids, "attention_mask": mask, "token_type_ids": types})[0][0]
        m = mask[0].astype(np.float32)
        pooled = (hidden * m[:, None]).sum(0) / max(m.sum(), 1e-9)
        return pooled / max(np.sqrt((pooled * pooled).sum()), 1e-9)

    for t in texts:
        embed(t)
    print(json.dumps({"sentences_per_second": rate(embed, texts, len(texts))}))


def ort_batched_worker(chunks_file, threads, batch):
    import numpy as np
    texts = [json.loads(line) for line in pathlib.Path(chunks_file).read_text(encoding="utf-8").splitlines()]
    session, tok = ort_session(threads)
    if tok.padding is None:
        tok.enable_padding()

    def embed(group):
        encodings = tok.encode_batch(group)
        ids, mask, types = (np.array([getattr(e, k) for e in encodings], dtype=np.int64)
                            for k in ("ids", "attention_mask", "type_ids"))
        hidden = session.run(None, {"input_ids": ids, "attention_mask": mask, "token_type_ids": types})[0]
        m = mask.astype(np.float32)[:, :, None]
        pooled = (hidden * m).sum(1) / np.maximum(m.sum(1), 1e-9)
        return pooled / np.maximum(np.sqrt((pooled * pooled).sum(1, keepdims=True)), 1e-9)

    groups = [texts[i:i + batch] for i in range(0, len(texts), batch)]
    print(json.dumps({"chunks_per_second": rate(embed, groups, len(texts))}))


def rebuild_compare(corpus, files, bench):
    threads = os.cpu_count() or 1
    with tempfile.TemporaryDirectory() as tmp:
        chunks = pathlib.Path(tmp) / "chunks.jsonl"
        out = subprocess.run([bench, f"--model={MODEL}", f"--corpus={corpus}", f"--files={files}",
                              f"--chunks-out={chunks}"], check=True, capture_output=True, text=True, cwd=ROOT).stdout
        print(out.strip())
        best = 0.0
        for batch in (1, 8, 32):
            ort, _ = measured([sys.executable, __file__, "--ort-batched", str(chunks), str(threads), str(batch)])
            rate = ort["chunks_per_second"]
            best = max(best, rate)
            print(f"  ONNX Runtime, {threads} threads, batch {batch}: {rate:.1f} chunks/s")
        ours = float(out.split("full rebuild: ")[1].split(" chunks/s")[0])
        print(f"  full rebuild / best ONNX Runtime: {ours / best:.2f}")


def measured(cmd):
    """Runs a command; returns its JSON or benchmark result and its peak RSS in MiB."""
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True, cwd=ROOT)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    if status != 0:
        sys.exit(f"failed: {' '.join(map(str, cmd))}\n{out}")
    return json.loads(out), usage.ru_maxrss / 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", default=str(ROOT / "build" / "release" / "bench" / "engine_bench"))
    parser.add_argument("--ort", nargs=3, metavar=("TEXTS", "THREADS", "MODE"))
    parser.add_argument("--ort-batched", nargs=3, metavar=("CHUNKS", "THREADS", "BATCH"))
    parser.add_argument("--rebuild", metavar="CORPUS")
    parser.add_argument("--files", type=int, default=100)
    parser.add_argument("--tokens", type=int, nargs="+", default=[32, 128, 256])
    parser.add_argument("--rebuild-bench", default=str(ROOT / "build" / "release" / "bench" / "semantic_query_bench"))
    args = parser.parse_args()
    if args.ort:
        return ort_worker(args.ort[0], int(args.ort[1]), args.ort[2])
    if args.ort_batched:
        return ort_batched_worker(args.ort_batched[0], int(args.ort_batched[1]), int(args.ort_batched[2]))
    if args.rebuild:
        return rebuild_compare(args.rebuild, args.files, args.rebuild_bench)

    rows = []
    all_threads = os.cpu_count() or 1
    with tempfile.TemporaryDirectory() as tmp:
        for tokens in args.tokens:
            texts_file = pathlib.Path(tmp) / f"texts_{tokens}.txt"
            texts_file.write_text("\n".join(make_texts(tokens)) + "\n", encoding="utf-8")
            for threads in sorted({1, all_threads}):
                ours, ours_mem = measured([args.bench, f"--model={MODEL}", f"--texts={texts_file}", f"--threads={threads}",
                                           "--benchmark_format=json", "--benchmark_min_time=2"])
                ours_rate = ours["benchmarks"][0]["sentences_per_second"]
                row = [tokens, threads, ours_rate, ours_mem]
                for mode in ("real", "padded"):
                    ort, ort_mem = measured([sys.executable, __file__, "--ort", str(texts_file), str(threads), mode])
                    row += [ort["sentences_per_second"], ort_mem]
                rows.append(row)
                print(f"# {tokens} tokens, {threads} threads done", file=sys.stderr)

    print("| tokens | threads | ours (sent/s) | ours peak MiB | ORT real tokens (sent/s) | ORT peak MiB | ORT 512 positions (sent/s) | ORT peak MiB |")
    print("|---:|---:|---:|---:|---:|---:|---:|---:|")
    for r in rows:
        print(f"| {r[0]} | {r[1]} | {r[2]:.1f} | {r[3]:.0f} | {r[4]:.1f} | {r[5]:.0f} | {r[6]:.1f} | {r[7]:.0f} |")


if __name__ == "__main__":
    main()
