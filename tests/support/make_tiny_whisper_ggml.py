#!/usr/bin/env python3
"""Writes a whisper model in the legacy ggml format that whisper.cpp's loader
reads, with random weights and widths small enough for a model of a few MiB.

The layout follows whisper.cpp's models/convert-pt-to-ggml.py: header, mel
filters, vocabulary, then each tensor with its dimensions reversed, the large
matrices in float16 and vectors, biases and positional embeddings in float32.
The shapes are large-v3's (128 mel bins, 51866 tokens, 1500 audio positions,
448 text positions), so the real server takes the same code paths as with the
product's model; only the widths and the layer counts shrink.

Usage: make_tiny_whisper_ggml.py OUTPUT [--state N] [--heads N] [--layers N] [--seed N]
"""

import argparse
import struct
import sys

import numpy as np

GGML_FILE_MAGIC = 0x67676D6C
N_MELS = 128
N_FFT_BINS = 201  # 1 + 400 / 2: the loader asserts it matches its FFT frame
N_VOCAB = 51866  # multilingual with 100 languages, as large-v3
N_VOCAB_IN_FILE = 50257  # the byte-level tokens; the loader names the special ones itself
N_AUDIO_CTX = 1500  # 30 s of mel frames after the stride-2 convolution
N_TEXT_CTX = 448
SAMPLE_RATE = 16000


def mel_filters() -> np.ndarray:
    """Triangular filters on the mel scale over the FFT bins of a 400-sample frame."""
    def hz_to_mel(hz):
        return 2595.0 * np.log10(1.0 + hz / 700.0)

    def mel_to_hz(mel):
        return 700.0 * (10.0 ** (mel / 2595.0) - 1.0)

    bin_hz = np.linspace(0.0, SAMPLE_RATE / 2, N_FFT_BINS)
    edges = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(SAMPLE_RATE / 2), N_MELS + 2))
    filters = np.zeros((N_MELS, N_FFT_BINS), dtype=np.float32)
    for m in range(N_MELS):
        lo, mid, hi = edges[m], edges[m + 1], edges[m + 2]
        rising = (bin_hz - lo) / (mid - lo)
        falling = (hi - bin_hz) / (hi - mid)
        filters[m] = np.maximum(0.0, np.minimum(rising, falling)) * (2.0 / (hi - lo))
    return filters


def vocabulary() -> list[bytes]:
    """The 256 single bytes in the byte-level BPE's order (so " " is token 220,
    which the decoder's blank suppression looks up), then ASCII words."""
    printable = [*range(ord("!"), ord("~") + 1), *range(ord("\xa1"), ord("\xac") + 1),
                 *range(ord("\xae"), ord("\xff") + 1)]
    single = printable + [b for b in range(256) if b not in printable]
    words = [b" w%d" % i for i in range(N_VOCAB_IN_FILE - len(single))]
    return [bytes([b]) for b in single] + words


def tensor_shapes(state: int, layers: int) -> list[tuple[str, tuple[int, ...]]]:
    """Names and PyTorch shapes, in the order of the converted checkpoints."""
    def attention(prefix, with_ln=True):
        rows = [
            (f"{prefix}.query.weight", (state, state)),
            (f"{prefix}.query.bias", (state,)),
            (f"{prefix}.key.weight", (state, state)),
            (f"{prefix}.value.weight", (state, state)),
            (f"{prefix}.value.bias", (state,)),
            (f"{prefix}.out.weight", (state, state)),
            (f"{prefix}.out.bias", (state,)),
        ]
        return rows + [(f"{prefix}_ln.weight", (state,)), (f"{prefix}_ln.bias", (state,))] if with_ln else rows

    def mlp(prefix):
        return [
            (f"{prefix}.mlp.0.weight", (4 * state, state)),
            (f"{prefix}.mlp.0.bias", (4 * state,)),
            (f"{prefix}.mlp.2.weight", (state, 4 * state)),
            (f"{prefix}.mlp.2.bias", (state,)),
            (f"{prefix}.mlp_ln.weight", (state,)),
            (f"{prefix}.mlp_ln.bias", (state,)),
        ]

    shapes = [
        ("encoder.positional_embedding", (N_AUDIO_CTX, state)),
        ("encoder.conv1.weight", (state, N_MELS, 3)),
        ("encoder.conv1.bias", (state, 1)),
        ("encoder.conv2.weight", (state, state, 3)),
        ("encoder.conv2.bias", (state, 1)),
    ]
    for i in range(layers):
        shapes += attention(f"encoder.blocks.{i}.attn") + mlp(f"encoder.blocks.{i}")
    shapes += [("encoder.ln_post.weight", (state,)), ("encoder.ln_post.bias", (state,))]
    shapes += [
        ("decoder.positional_embedding", (N_TEXT_CTX, state)),
        ("decoder.token_embedding.weight", (N_VOCAB, state)),
    ]
    for i in range(layers):
        shapes += attention(f"decoder.blocks.{i}.attn")
        shapes += attention(f"decoder.blocks.{i}.cross_attn")
        shapes += mlp(f"decoder.blocks.{i}")
    shapes += [("decoder.ln.weight", (state,)), ("decoder.ln.bias", (state,))]
    return shapes


def random_tensor(rng: np.random.Generator, name: str, shape: tuple[int, ...]) -> np.ndarray:
    if name.endswith((".ln.weight", "_ln.weight", ".ln_post.weight")):
        return np.ones(shape, dtype=np.float32)
    if name.endswith(".bias"):
        return np.zeros(shape, dtype=np.float32)
    # Scaled by fan-in so activations stay finite through the layers.
    fan_in = int(np.prod(shape[1:])) if len(shape) > 1 else 1
    return rng.standard_normal(shape, dtype=np.float32) / np.sqrt(max(fan_in, 1))


def stored_as_f32(name: str, data: np.ndarray) -> bool:
    # The same rule as the converter: only the big matrices are float16.
    return data.ndim < 2 or name in (
        "encoder.conv1.bias", "encoder.conv2.bias",
        "encoder.positional_embedding", "decoder.positional_embedding")


def write_model(path: str, state: int, heads: int, layers: int, seed: int) -> None:
    rng = np.random.default_rng(seed)
    with open(path, "wb") as out:
        out.write(struct.pack("<i", GGML_FILE_MAGIC))
        out.write(struct.pack("<11i", N_VOCAB, N_AUDIO_CTX, state, heads, layers,
                              N_TEXT_CTX, state, heads, layers, N_MELS, 1))
        filters = mel_filters()
        out.write(struct.pack("<ii", *filters.shape))
        out.write(filters.astype("<f4").tobytes())
        words = vocabulary()
        out.write(struct.pack("<i", len(words)))
        for word in words:
            out.write(struct.pack("<i", len(word)) + word)
        for name, shape in tensor_shapes(state, layers):
            data = random_tensor(rng, name, shape)
            f32 = stored_as_f32(name, data)
            encoded = name.encode("utf-8")
            out.write(struct.pack("<iii", data.ndim, len(encoded), 0 if f32 else 1))
            out.write(struct.pack(f"<{data.ndim}i", *reversed(data.shape)))
            out.write(encoded)
            out.write(data.astype("<f4" if f32 else "<f2").tobytes())


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output")
    parser.add_argument("--state", type=int, default=64, help="width of the encoder and decoder")
    parser.add_argument("--heads", type=int, default=2)
    parser.add_argument("--layers", type=int, default=1, help="blocks in the encoder and in the decoder")
    parser.add_argument("--seed", type=int, default=0)
    args = parser.parse_args(argv)
    if args.state % args.heads != 0:
        parser.error("--state must be a multiple of --heads")
    write_model(args.output, args.state, args.heads, args.layers, args.seed)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
