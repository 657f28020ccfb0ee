#!/usr/bin/python3
"""Writes a model folder that the browser speech library loads as a Whisper
export: an encoder and a merged decoder in ONNX with random weights, and the
configuration, generation, preprocessor and tokenizer files beside them.

The shapes and token ids are large-v3's (128 mel bins, 3000 input frames, 1500
audio and 448 text positions, 51866 tokens with the special tokens at their
real ids), so the library takes the code paths it takes with the product's
model; only the widths and layer counts shrink. The decoder keeps its own
key/value cache between steps and, like the time-stamped export, also answers
its cross-attention weights ("cross_attentions.N"), so word time stamps can be
computed. Transcripts are noise; the decoder is tilted towards <|endoftext|>
after a few tokens, so a window takes a few decoding steps instead of 448.

The library picks files by weight type ("_quantized" for q8, "_fp16", "_q4");
every name the worker may ask for gets the same fp32 graph, since the library
goes by the name only.

Needs Debian's python3-torch and python3-onnx (it runs with /usr/bin/python3).
Usage: make_tiny_whisper_onnx.py OUTPUT_DIR [--width N] [--heads N] [--words N] [--seed N]
"""

import argparse
import json
import math
import os
import shutil
import sys

import onnx
import torch
from torch import nn

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fake_whisper_server import LANGUAGES  # noqa: E402  whisper's language table in id order

N_MELS = 128
N_FRAMES = 3000
N_AUDIO_CTX = 1500
N_TEXT_CTX = 448
N_VOCAB = 51866
EOT = 50257
SOT = 50258
FIRST_LANGUAGE = 50259
TRANSLATE = FIRST_LANGUAGE + len(LANGUAGES)  # 50359 with large-v3's 100 languages
TRANSCRIBE, START_OF_LM, START_OF_PREV, NO_SPEECH, NO_TIMESTAMPS = range(TRANSLATE + 1, TRANSLATE + 6)
FIRST_TIMESTAMP = NO_TIMESTAMPS + 1
N_TIMESTAMPS = 1501  # <|0.00|> to <|30.00|>
# Each weight type's file-name suffix, as the library spells it.
SUFFIXES = ("", "_quantized", "_fp16", "_q4")


class Attention(nn.Module):
    def __init__(self, width, heads):
        super().__init__()
        self.heads = heads
        self.q = nn.Linear(width, width)
        self.k = nn.Linear(width, width, bias=False)
        self.v = nn.Linear(width, width)
        self.out = nn.Linear(width, width)

    def split(self, x):
        batch, length, width = x.shape
        return x.view(batch, length, self.heads, width // self.heads).transpose(1, 2)

    def attend(self, q, k, v, mask=None):
        scores = q @ k.transpose(-1, -2) / math.sqrt(q.shape[-1])
        if mask is not None:
            scores = scores + mask
        weights = scores.softmax(-1)
        x = (weights @ v).transpose(1, 2)
        return self.out(x.reshape(x.shape[0], x.shape[1], -1)), weights


class EncoderBlock(nn.Module):
    def __init__(self, width, heads):
        super().__init__()
        self.norm1, self.attn = nn.LayerNorm(width), Attention(width, heads)
        self.norm2 = nn.LayerNorm(width)
        self.mlp = nn.Sequential(nn.Linear(width, 2 * width), nn.GELU(), nn.Linear(2 * width, width))

    def forward(self, x):
        h = self.norm1(x)
        a = self.attn
        x = x + a.attend(a.split(a.q(h)), a.split(a.k(h)), a.split(a.v(h)))[0]
        return x + self.mlp(self.norm2(x))


class Encoder(nn.Module):
    def __init__(self, width, heads):
        super().__init__()
        self.conv1 = nn.Conv1d(N_MELS, width, 3, padding=1)
        self.conv2 = nn.Conv1d(width, width, 3, stride=2, padding=1)
        position = torch.arange(N_AUDIO_CTX).float()[:, None]
        scale = torch.exp(-math.log(10000) * torch.arange(width // 2).float() / (width // 2 - 1))
        self.register_buffer("positions", torch.cat([torch.sin(position * scale), torch.cos(position * scale)], 1))
        self.block = EncoderBlock(width, heads)
        self.norm = nn.LayerNorm(width)

    def forward(self, input_features):
        x = nn.functional.gelu(self.conv1(input_features))
        x = nn.functional.gelu(self.conv2(x)).transpose(1, 2)
        return self.norm(self.block(x + self.positions))


class Decoder(nn.Module):
    def __init__(self, width, heads, words):
        super().__init__()
        self.tokens = nn.Embedding(N_VOCAB, width)
        self.positions = nn.Parameter(torch.randn(N_TEXT_CTX, width) * 0.02)
        with torch.no_grad():
            # From this position on the end-of-text embedding outweighs everything else in the residual
            # stream, and so wins the logits: the prompt's 3 tokens, then `words` free ones.
            self.tokens.weight[EOT] *= 3
            self.positions[3 + words:] = 10 * self.tokens.weight[EOT]
        self.norm1, self.self_attn = nn.LayerNorm(width), Attention(width, heads)
        self.norm2, self.cross_attn = nn.LayerNorm(width), Attention(width, heads)
        self.norm3 = nn.LayerNorm(width)
        self.mlp = nn.Sequential(nn.Linear(width, 2 * width), nn.GELU(), nn.Linear(2 * width, width))
        self.norm = nn.LayerNorm(width)

    def forward(self, input_ids, encoder_hidden_states, past_key, past_value):
        past = past_key.shape[2]
        length = input_ids.shape[1]
        x = self.tokens(input_ids) + self.positions[past:past + length]

        a = self.self_attn
        h = self.norm1(x)
        key = torch.cat([past_key, a.split(a.k(h))], 2)
        value = torch.cat([past_value, a.split(a.v(h))], 2)
        query_at = torch.arange(length)[:, None] + past
        key_at = torch.arange(past + length)[None, :]
        mask = (key_at > query_at).float() * -1e9
        x = x + a.attend(a.split(a.q(h)), key, value, mask)[0]

        c = self.cross_attn
        h = self.norm2(x)
        cross_key = c.split(c.k(encoder_hidden_states))
        cross_value = c.split(c.v(encoder_hidden_states))
        attended, cross_weights = c.attend(c.split(c.q(h)), cross_key, cross_value)
        x = x + attended
        x = self.norm(x + self.mlp(self.norm3(x)))
        logits = x @ self.tokens.weight.t()
        return logits, key, value, cross_key, cross_value, cross_weights


def export(module, args, path, inputs, outputs, axes):
    torch.onnx.export(module, args, path, input_names=inputs, output_names=outputs, dynamic_axes=axes,
                      opset_version=14, do_constant_folding=False)


def export_models(folder, width, heads, words):
    encoder = Encoder(width, heads).eval()
    export(encoder, (torch.zeros(1, N_MELS, N_FRAMES),), os.path.join(folder, "encoder_model.onnx"),
           ["input_features"], ["last_hidden_state"],
           {"input_features": {0: "batch_size"}, "last_hidden_state": {0: "batch_size"}})

    decoder = Decoder(width, heads, words).eval()
    head_width = width // heads
    cache = {0: "batch_size", 2: "past_sequence_length"}
    path = os.path.join(folder, "decoder_model_merged.onnx")
    export(decoder,
           (torch.zeros(1, 3, dtype=torch.int64), torch.zeros(1, N_AUDIO_CTX, width),
            torch.zeros(1, heads, 2, head_width), torch.zeros(1, heads, 2, head_width)),
           path,
           ["input_ids", "encoder_hidden_states", "past_key_values.0.decoder.key",
            "past_key_values.0.decoder.value"],
           ["logits", "present.0.decoder.key", "present.0.decoder.value", "present.0.encoder.key",
            "present.0.encoder.value", "cross_attentions.0"],
           {"input_ids": {0: "batch_size", 1: "decoder_sequence_length"},
            "encoder_hidden_states": {0: "batch_size", 1: "encoder_sequence_length"},
            "past_key_values.0.decoder.key": cache, "past_key_values.0.decoder.value": cache,
            "logits": {0: "batch_size", 1: "decoder_sequence_length"},
            "present.0.decoder.key": {0: "batch_size", 2: "total_sequence_length"},
            "present.0.decoder.value": {0: "batch_size", 2: "total_sequence_length"},
            "present.0.encoder.key": {0: "batch_size", 2: "encoder_sequence_length_out"},
            "present.0.encoder.value": {0: "batch_size", 2: "encoder_sequence_length_out"},
            "cross_attentions.0": {0: "batch_size", 2: "decoder_sequence_length"}})

    # The merged export also takes the encoder's cache and the branch switch; this graph recomputes the
    # cross-attention keys at every step, so they are declared and left unused, as the library feeds them.
    model = onnx.load(path)
    encoder_cache = [1, heads, "encoder_sequence_length_out", head_width]
    for name in ("past_key_values.0.encoder.key", "past_key_values.0.encoder.value"):
        model.graph.input.append(onnx.helper.make_tensor_value_info(name, onnx.TensorProto.FLOAT, encoder_cache))
    model.graph.input.append(onnx.helper.make_tensor_value_info("use_cache_branch", onnx.TensorProto.BOOL, [1]))
    onnx.checker.check_model(model)
    onnx.save(model, path)

    for base in ("encoder_model", "decoder_model_merged"):
        for suffix in SUFFIXES[1:]:
            shutil.copyfile(os.path.join(folder, f"{base}.onnx"), os.path.join(folder, f"{base}{suffix}.onnx"))


def byte_symbols():
    """The byte-level alphabet: each byte as the printable character that byte-level BPE shows for it."""
    printable = list(range(ord("!"), ord("~") + 1)) + list(range(ord("¡"), ord("¬") + 1)) + \
        list(range(ord("®"), ord("ÿ") + 1))
    symbols = {b: chr(b) for b in printable}
    extra = 0
    for b in range(256):
        if b not in symbols:
            symbols[b] = chr(256 + extra)
            extra += 1
    return [symbols[b] for b in printable] + [symbols[b] for b in range(256) if b not in printable]


def special_tokens():
    names = ["<|endoftext|>", "<|startoftranscript|>"] + [f"<|{code}|>" for code in LANGUAGES]
    names += ["<|translate|>", "<|transcribe|>", "<|startoflm|>", "<|startofprev|>", "<|nospeech|>",
              "<|notimestamps|>"]
    return {name: EOT + i for i, name in enumerate(names)}


def write_json(folder, name, value):
    with open(os.path.join(folder, name), "w", encoding="utf-8") as out:
        json.dump(value, out, ensure_ascii=False)


def write_text_files(folder, width, heads):
    special = special_tokens()
    assert special["<|notimestamps|>"] == NO_TIMESTAMPS and special["<|transcribe|>"] == TRANSCRIBE
    vocab = {symbol: i for i, symbol in enumerate(byte_symbols())}
    for i in range(len(vocab), EOT):
        vocab[f"Ġw{i}"] = i
    added = [{"id": i, "content": name, "single_word": False, "lstrip": False, "rstrip": False,
              "normalized": False, "special": True} for name, i in special.items()]
    added += [{"id": FIRST_TIMESTAMP + i, "content": f"<|{i * 0.02:.2f}|>", "single_word": False,
               "lstrip": False, "rstrip": False, "normalized": True, "special": False}
              for i in range(N_TIMESTAMPS)]
    assert added[-1]["id"] == N_VOCAB - 1
    byte_level = {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": True, "use_regex": True}
    write_json(folder, "tokenizer.json", {
        "version": "1.0", "truncation": None, "padding": None, "added_tokens": added, "normalizer": None,
        "pre_tokenizer": byte_level, "post_processor": byte_level, "decoder": byte_level,
        "model": {"type": "BPE", "dropout": None, "unk_token": None, "continuing_subword_prefix": "",
                  "end_of_word_suffix": "", "fuse_unk": False, "byte_fallback": False, "ignore_merges": False,
                  "vocab": vocab, "merges": []},
    })
    write_json(folder, "tokenizer_config.json", {
        "tokenizer_class": "WhisperTokenizer", "model_max_length": 1024, "bos_token": "<|endoftext|>",
        "eos_token": "<|endoftext|>", "unk_token": "<|endoftext|>", "pad_token": "<|endoftext|>",
        "add_prefix_space": False, "errors": "replace", "clean_up_tokenization_spaces": True,
    })
    write_json(folder, "config.json", {
        "model_type": "whisper", "architectures": ["WhisperForConditionalGeneration"], "is_encoder_decoder": True,
        "vocab_size": N_VOCAB, "num_mel_bins": N_MELS, "d_model": width, "encoder_layers": 1,
        "encoder_attention_heads": heads, "decoder_layers": 1, "decoder_attention_heads": heads,
        "encoder_ffn_dim": 2 * width, "decoder_ffn_dim": 2 * width, "max_source_positions": N_AUDIO_CTX,
        "max_target_positions": N_TEXT_CTX, "decoder_start_token_id": SOT, "bos_token_id": EOT,
        "eos_token_id": EOT, "pad_token_id": EOT, "begin_suppress_tokens": [220, EOT], "use_cache": True,
    })
    write_json(folder, "generation_config.json", {
        "alignment_heads": [[0, h] for h in range(heads)], "begin_suppress_tokens": [220, EOT],
        "bos_token_id": EOT, "decoder_start_token_id": SOT, "eos_token_id": EOT, "pad_token_id": EOT,
        "is_multilingual": True, "lang_to_id": {f"<|{code}|>": special[f"<|{code}|>"] for code in LANGUAGES},
        "task_to_id": {"translate": TRANSLATE, "transcribe": TRANSCRIBE}, "max_initial_timestamp_index": 50,
        "max_length": N_TEXT_CTX, "no_timestamps_token_id": NO_TIMESTAMPS, "prev_sot_token_id": START_OF_PREV,
        "return_timestamps": False, "suppress_tokens": [], "forced_decoder_ids": None,
    })
    write_json(folder, "preprocessor_config.json", {
        "feature_extractor_type": "WhisperFeatureExtractor", "processor_class": "WhisperProcessor",
        "feature_size": N_MELS, "sampling_rate": 16000, "hop_length": 160, "chunk_length": 30,
        "n_fft": 400, "n_samples": 480000, "nb_max_frames": N_FRAMES, "padding_side": "right",
        "padding_value": 0.0, "return_attention_mask": False,
    })


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("output")
    parser.add_argument("--width", type=int, default=32)
    parser.add_argument("--heads", type=int, default=2)
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--words", type=int, default=8, help="decoding steps before <|endoftext|> dominates")
    options = parser.parse_args()
    torch.manual_seed(options.seed)
    os.makedirs(os.path.join(options.output, "onnx"), exist_ok=True)
    export_models(os.path.join(options.output, "onnx"), options.width, options.heads, options.words)
    write_text_files(options.output, options.width, options.heads)


if __name__ == "__main__":
    main()
