import { describe, expect, it } from "vitest";
import { detectTranscriptLanguage } from "../../../src/transcription/worker/language";

const LONG = "x".repeat(40);

describe("detectTranscriptLanguage with a given ranking", () => {
  it.each([
    [
      "a clear lead",
      [
        ["por", 1],
        ["spa", 0.7],
      ],
      { code: "por", confidence: 1, source: "detected" },
    ],
    [
      "0.90 over 0.70",
      [
        ["und", 1],
        ["spa", 0.9],
        ["por", 0.7],
      ],
      { code: "spa", confidence: 0.9, source: "detected" },
    ],
    [
      "a lead of only 0.10",
      [
        ["eng", 0.8],
        ["por", 0.7],
      ],
      undefined,
    ],
    [
      "a lead of exactly 0.15",
      [
        ["por", 0.95],
        ["spa", 0.8],
      ],
      { code: "por", confidence: 0.95, source: "detected" },
    ],
    [
      "a lead just under 0.15",
      [
        ["por", 0.95],
        ["spa", 0.8001],
      ],
      undefined,
    ],
    [
      "a best score below 0.75",
      [
        ["fra", 1],
        ["eng", 0.74],
      ],
      undefined,
    ],
    [
      "one known language alone",
      [
        ["ita", 1],
        ["eng", 0.75],
      ],
      { code: "eng", confidence: 0.75, source: "detected" },
    ],
    ["a score rounded to 4 decimals", [["eng", 0.876543]], { code: "eng", confidence: 0.8765, source: "detected" }],
    [
      "none of the three",
      [
        ["deu", 1],
        ["fra", 0.9],
      ],
      undefined,
    ],
  ] as const)("%s", (_name, ranking, expected) => {
    expect(detectTranscriptLanguage(LONG, () => ranking.map(([c, s]) => [c, s]))).toEqual(expected);
  });

  it("never ranks a text shorter than 40 characters once blanks are folded", () => {
    let ranked = 0;
    const rank = () => {
      ranked += 1;
      return [["por", 1]] as [string, number][];
    };
    expect(detectTranscriptLanguage(`  ${"a  b ".repeat(9)}a\n\n`, rank)).toBeUndefined();
    expect(ranked).toBe(0);
  });
});

describe("detectTranscriptLanguage with franc", () => {
  it.each([
    [
      "por",
      "A gente começou o projeto no ano passado e agora estamos muito felizes com o resultado que conseguimos juntos.",
    ],
    ["eng", "Today we are going to talk about the history of the country and how the cities grew after independence."],
    ["spa", "Hoy vamos a hablar sobre la historia del país y cómo crecieron las ciudades después de la independencia."],
  ])("recognises %s", (code, text) => {
    expect(detectTranscriptLanguage(text)).toMatchObject({ code, source: "detected" });
  });
});
