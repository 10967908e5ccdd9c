#!/usr/bin/env python3
"""Makes the reference fixtures of the embedding engine's tests.

Run once, by hand, with a Python that has the PyPI packages `tokenizers`,
`onnxruntime` and `numpy`, after scripts/install-model:

    python3 -m venv /tmp/ref && /tmp/ref/bin/pip install tokenizers onnxruntime numpy
    /tmp/ref/bin/python scripts/reference/make_engine_fixtures.py

With the argument `tokenizer` it writes only tokenizer_cases.json (then only
`tokenizers` is needed).

It writes, under tests/fixtures/engine/:
  tokenizer_cases.json  ids, type ids and attention masks of the shipped
                        tokenizer.json for a table of texts;
  embeddings.json       sentence vectors of the shipped model for a set of
                        texts, computed with ONNX Runtime on all 512 positions
                        (tokenise, pad to 512, mean over the mask, unit length).
"""
import json
import pathlib
import sys

import tokenizers

ROOT = pathlib.Path(__file__).resolve().parents[2]
MODEL = ROOT / "resources" / "models" / "all-MiniLM-L6-v2"
OUT = ROOT / "tests" / "fixtures" / "engine"

LONG = " ".join(f"sentence {i} talks about indexing, embeddings and search quality." for i in range(120))

TOKENIZER_TEXTS = [
    "Hello, world!",
    "The quick brown fox jumps over the lazy dog.",
    "Café déjà vu — naïve façade, résumé.",
    "ÀÉÎÕÜ Ångström Straße",
    "北京欢迎你。東京は日本の首都です。",
    "한국어 텍스트입니다",
    "Emoji: 😀👍🏽 🥲 🫠 ❤️",
    "Punctuation!!! ...?? (a) [b] {c} <d> \"e\" 'f' `g` ~h^ $5 + 3 = 8 % & * # @ | \\ /",
    "a" * 101 + " short",
    "b" * 100,
    "supercalifragilisticexpialidocious antidisestablishmentarianism",
    LONG,
    "",
    "   \t\n  ",
    "Control\u0000chars\u0007and\u200bzero\u200dwidth\ufeffbom\u0378\ue000",
    "Ελληνικά ΣΟΦΙΑ Σ",
    "İstanbul ıı Ǆ ǅ",
    "Special tokens in text: [CLS] x [SEP][MASK] [unk] [PAD]",
    "naïve 数学 mixed مرحبا بالعالم हिन्दी",
    "https://example.com/path?q=1&x=y user@mail.org C++ e.g. U.S.A.",
    "Numbers 3.14159 1,000,000 2nd 10x",
    "\u00a0nbsp\u2003emspace\u3000ideographic\u2028line",
    "tab\tsep\r\nlines",
    "Ｆｕｌｌｗｉｄｔｈ ＡＢＣ １２３",
    "\U0001d400\U0001d401 math bold",
    # Ideographs at the start of extension E are not spaced out; extension F is.
    "\U0002b820\U0002b8ff x\U0002b91fy \U0002b920z\U0002ceaf",
    # 300 word pieces: cut to the file's 256 tokens, [CLS] and [SEP] included.
    " ".join(["word"] * 300),
    # Characters added to Unicode or recategorised after the tokenizer's tables.
    "a\u061db c\u08e2d e\u2e55f\u2e56 g\u0898h i\U00013430j k\u166dl m\u1734n o\ua9bdp q\u1885r s\U000111c9t",
]

EMBEDDING_TEXTS = [
    "Hello, world!",
    "How do I bake bread?",
    "Recipe for sourdough loaf",
    "Quarterly tax filing deadline",
    "",
    "a",
    "The meeting was moved to Thursday afternoon because the projector broke.",
    "Semantic search finds documents by meaning rather than by exact words.",
    "Le chat dort sur le canapé pendant que la pluie tombe.",
    "Die Verarbeitung natürlicher Sprache ist ein Teilgebiet der Informatik.",
    "機械学習は人工知能の一分野です。",
    "自然语言处理是计算机科学的一个分支。",
    "Быстрая коричневая лиса прыгает через ленивую собаку.",
    "مرحبا بالعالم، هذه جملة تجريبية.",
    "def embed(texts): return [model.run(t) for t in texts]",
    "## Heading\n\n- item one\n- item two\n\n> quoted text",
    "Emoji 😀 and symbols ∑ ∫ √ ≠ ≤",
    " ".join(["word"] * 60),
    LONG,
    "The mitochondria is the powerhouse of the cell; it produces ATP through oxidative phosphorylation.",
]


def encode_all(tok, texts):
    cases = []
    for text in texts:
        e = tok.encode(text, add_special_tokens=True)
        cases.append({"text": text, "ids": e.ids, "type_ids": e.type_ids, "attention_mask": e.attention_mask})
    return cases


def embed(session, tok, text):
    import numpy as np

    e = tok.encode(text, add_special_tokens=True)
    lists = [list(e.ids)[:512], list(e.attention_mask)[:512], list(e.type_ids)[:512]]
    pad = 512 - len(lists[0])
    arrays = [np.array([v + [0] * pad], dtype=np.int64) for v in lists]
    feed = dict(zip(["input_ids", "attention_mask", "token_type_ids"], arrays))
    hidden = session.run(None, feed)[0][0].astype(np.float32)
    mask = arrays[1][0].astype(np.float32)
    pooled = (hidden * mask[:, None]).sum(axis=0, dtype=np.float32)
    pooled /= max(np.float32(mask.sum()), np.float32(1e-9))
    pooled /= max(np.float32(np.sqrt((pooled * pooled).sum(dtype=np.float32))), np.float32(1e-9))
    return [float(f"{v:.8g}") for v in pooled]


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    tok = tokenizers.Tokenizer.from_file(str(MODEL / "tokenizer.json"))
    cases = encode_all(tok, TOKENIZER_TEXTS)
    (OUT / "tokenizer_cases.json").write_text(json.dumps(cases, ensure_ascii=False) + "\n", encoding="utf-8")
    if sys.argv[1:] == ["tokenizer"]:
        print(f"wrote {len(cases)} tokenizer cases (tokenizers {tokenizers.__version__})")
        return
    import onnxruntime
    session = onnxruntime.InferenceSession(str(MODEL / "model.onnx"), providers=["CPUExecutionProvider"])
    vectors = [embed(session, tok, t) for t in EMBEDDING_TEXTS]
    (OUT / "embeddings.json").write_text(
        json.dumps({"texts": EMBEDDING_TEXTS, "vectors": vectors}, ensure_ascii=False) + "\n", encoding="utf-8")
    print(f"wrote {len(cases)} tokenizer cases and {len(vectors)} vectors "
          f"(tokenizers {tokenizers.__version__}, onnxruntime {onnxruntime.__version__})")


if __name__ == "__main__":
    main()
