import { describe, expect, it } from "vitest";
import {
  cleanWhisperReply,
  cutRepeatedTokens,
  dropRepeatedSegments,
  normalizeLanguageCode,
} from "../../src/transcription/clean_reply";

describe("cutRepeatedTokens", () => {
  it.each([
    ["one word six times", "sim sim sim sim sim sim", ""],
    ["one word five times", "sim sim sim sim sim", "sim sim sim sim sim"],
    [
      "a word and a run with commas and case",
      "Então, obrigado, Obrigado, OBRIGADO obrigado, obrigado obrigado.",
      "Então,",
    ],
    ["a two-word pattern six times", "fim a b a b a b a b a b a b", "fim"],
    ["a two-word pattern five times", "a b a b a b a b a b", "a b a b a b a b a b"],
    ["an eight-word pattern six times", `x ${"1 2 3 4 5 6 7 8 ".repeat(6)}`, "x"],
    ["non-Latin letters", "  Привет мир мир мир мир мир мир ", "Привет"],
    ["the shortest pattern first", "a b a b a b a b a b a b c c c c c c", "a b a b a b a b a b a b"],
    ["plain text", "  texto normal  ", "texto normal"],
  ])("%s", (_name, text, expected) => {
    expect(cutRepeatedTokens(text)).toBe(expected);
  });
});

describe("dropRepeatedSegments", () => {
  const seg = (text: string) => ({ start: 0, end: 1, text });

  it.each([
    [
      "six segments differing in case and punctuation are all dropped",
      ["A", "Legenda!", "legenda", "LEGENDA.", "legenda?", "Legenda", "legenda,", "B"],
      ["A", "B"],
    ],
    [
      "five such segments all stay",
      ["Legenda!", "legenda", "LEGENDA.", "legenda?", "Legenda"],
      ["Legenda!", "legenda", "LEGENDA.", "legenda?", "Legenda"],
    ],
    ["a two-segment pattern six times is dropped", ["x", ...Array(6).fill(["um", "dois"]).flat(), "y"], ["x", "y"]],
    [
      "the farthest run over all lengths wins",
      [...Array(6).fill(["a", "a", "a", "a", "a", "a", "b"]).flat(), "z"],
      ["z"],
    ],
    [
      "one-segment patterns with an empty key are not runs",
      ["...", "!", "?", "..", ",", ";"],
      ["...", "!", "?", "..", ",", ";"],
    ],
  ])("%s", (_name, texts, expected) => {
    expect(dropRepeatedSegments(texts.map(seg)).map((s) => s.text)).toEqual(expected);
  });
});

describe("normalizeLanguageCode", () => {
  it.each([
    ["pt", "por"],
    ["pt-BR", "por"],
    ["POR", "por"],
    ["Portuguese", "por"],
    ["en", "eng"],
    ["english", "eng"],
    ["es", "spa"],
    ["spanish", "spa"],
    ["fr", undefined],
    ["", undefined],
    [undefined, undefined],
    [null, undefined],
  ])("%s → %s", (value, code) => {
    expect(normalizeLanguageCode(value)).toBe(code);
  });
});

describe("cleanWhisperReply", () => {
  it("reads a missing answer as empty", () => {
    expect(cleanWhisperReply(undefined, "cuda")).toEqual({ device: "cuda", language: null, segments: [] });
  });

  it("fills missing times, drops empty and looping texts, and labels the language", () => {
    const reply = cleanWhisperReply(
      {
        language: "Portuguese",
        segments: [
          { text: " sem tempos " },
          { start: "1.5", text: "só início" },
          { start: 2, end: 3 },
          { start: 3, end: 4, text: "la la la la la la" },
          { start: 4, end: 5, text: 42 },
        ],
      },
      "cpu",
    );
    expect(reply).toEqual({
      device: "cpu",
      language: { code: "por", confidence: 1, source: "detected" },
      segments: [
        { start: 0, end: 0, text: "sem tempos" },
        { start: 1.5, end: 1.5, text: "só início" },
        { start: 4, end: 5, text: "42" },
      ],
    });
  });
});
