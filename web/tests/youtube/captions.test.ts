import { describe, expect, it } from "vitest";
import type { CaptionCue } from "../../src/youtube/captions/caption_cue";
import { cuesToVtt, formatVttTime, parseClockTime, parseVtt } from "../../src/youtube/captions/cues";
import { parseJson3Captions } from "../../src/youtube/captions/json3";
import { dedupeRollingCues } from "../../src/youtube/captions/rolling";
import { ttmlToVtt } from "../../src/youtube/captions/ttml";
import { chunkCuesIntoWindows, splitCueIntoWords } from "../../src/youtube/captions/windows";

const cue = (start: number, end: number, text: string): CaptionCue => ({ start, end, text });
const vtt = (...blocks: string[]) => ["WEBVTT", ...blocks].join("\n\n");

describe("caption times", () => {
  it.each([
    ["00:00:01.000", 1],
    ["00:01.500", 1.5],
    ["00:00:01,500", 1.5],
    ["1:02:03.5", 3723.5],
    [" 10:00 ", 600],
    ["1.5", undefined],
    ["1:2:3:4", undefined],
    ["00:-1.000", undefined],
    ["aa:bb", undefined],
  ])("%j reads as %j seconds", (text, seconds) => expect(parseClockTime(text)).toBe(seconds));

  it.each([
    [3661.5, "01:01:01.500"],
    [0, "00:00:00.000"],
    [-3, "00:00:00.000"],
    [59.9996, "00:01:00.000"],
    [360000.25, "100:00:00.250"],
  ])("%j s is written %s", (seconds, text) => expect(formatVttTime(seconds)).toBe(text));
});

describe("parseVtt", () => {
  it.each([
    [
      "cue settings after the end are ignored",
      vtt("00:00:01.000 --> 00:00:04.000 align:start position:0%\nolá"),
      86400,
      [cue(1, 4, "olá")],
    ],
    [
      "tags go, entities are decoded, lines are joined",
      vtt("1\n00:01.000 --> 00:02.000\n<c.yellow>Tom</c> &amp; Jerry&nbsp;&NBSP;&lt;3&gt;\n&quot;x&quot; &#39;y&apos;"),
      86400,
      [cue(1, 2, "Tom & Jerry <3> \"x\" 'y'")],
    ],
    [
      "blocks split at lines of only white space; header, notes and bad blocks skipped",
      "\uFEFFWEBVTT\nKind: captions\n \t\nNOTE hi\n\n00:00:03.000 --> 00:00:02.000\nbackwards\n\n" +
        "00:00:05.000 --> 00:00:06.000\n   \n00:00:07.000 --> 00:00:08.000\nlast\n\nxx --> 00:00:09.000\nbad",
      86400,
      [cue(7, 8, "last")],
    ],
    [
      "the cap clamps and drops",
      vtt("23:59:50.000 --> 24:00:10.000\nfim", "24:00:00.000 --> 24:00:05.000\ndepois"),
      86400,
      [cue(86390, 86400, "fim")],
    ],
    ["a cap that is not above 0 gives nothing", vtt("00:01.000 --> 00:02.000\na"), 0, []],
    [
      "cues are sorted by start, then end",
      vtt("00:10.000 --> 00:12.000\nb", "00:01.000 --> 00:03.000\nc", "00:01.000 --> 00:02.000\na"),
      86400,
      [cue(1, 2, "a"), cue(1, 3, "c"), cue(10, 12, "b")],
    ],
  ])("%s", (_, text, cap, expected) => expect(parseVtt(text, cap)).toEqual(expected));

  it("reads rolling captions once, comparing each line with the whole line before it", () => {
    const rolling = vtt(
      "00:00.000 --> 00:02.000\na b",
      "00:02.000 --> 00:04.000\na b c",
      "00:04.000 --> 00:06.000\na b c d",
    );
    expect(parseVtt(rolling, 86400).map((c) => c.text)).toEqual(["a b", "c", "d"]);
    const spaced = vtt(
      "00:00.000 --> 00:02.000\na b",
      "00:03.000 --> 00:05.000\na b c",
      "00:06.000 --> 00:08.000\na b c d",
    );
    expect(parseVtt(spaced, 86400).map((c) => c.text)).toEqual(["a b", "a b c", "a b c d"]);
  });

  it("writes cues back in its own layout, and nothing for no cues", () => {
    const text = cuesToVtt([cue(1, 2.5, "um"), cue(3661.5, 3662, "dois")]);
    expect(text).toBe("WEBVTT\n\n00:00:01.000 --> 00:00:02.500\num\n\n01:01:01.500 --> 01:01:02.000\ndois");
    expect(parseVtt(text!, 86400)).toEqual([cue(1, 2.5, "um"), cue(3661.5, 3662, "dois")]);
    expect(cuesToVtt([])).toBeUndefined();
  });
});

describe("dedupeRollingCues", () => {
  it.each([
    ["no previous cue", cue(0, 1, "a b"), undefined, cue(0, 1, "a b")],
    ["more than 0.5 s after the previous", cue(2.6, 3, "a b"), cue(0, 2, "a b"), cue(2.6, 3, "a b")],
    ["a run inside the previous is dropped", cue(2, 3, "B, c"), cue(0, 2, "a b c d"), undefined],
    ["a cue without words is dropped", cue(2, 3, " "), cue(0, 2, "a"), undefined],
    ["the previous as prefix is cut", cue(2, 4, "Hello, world again"), cue(0, 2, "hello world"), cue(2, 4, "again")],
    ["the longest overlap is cut", cue(2, 4, "c d e f"), cue(0, 2, "a b c d"), cue(2, 4, "e f")],
    ["no overlap stays whole", cue(2, 4, "x y"), cue(0, 2, "a b"), cue(2, 4, "x y")],
    ["punctuation alone is no word", cue(2, 4, "- novo"), cue(0, 2, "fim -"), cue(2, 4, "- novo")],
  ])("%s", (_, current, previous, expected) => expect(dedupeRollingCues(current, previous)).toEqual(expected));
});

describe("the rolling-caption gap on a millisecond grid", () => {
  // Every previous end from 0 to 100 s in whole milliseconds, and what follows the next cue `gapMs` later.
  const textsAfter = (gapMs: number) =>
    new Set(
      Array.from({ length: 100_001 }, (_, endMs) => {
        const start = (endMs + gapMs) / 1000;
        return dedupeRollingCues(cue(start, start + 1, "a b c"), cue(endMs / 1000 - 1, endMs / 1000, "a b"))?.text;
      }),
    );

  it("compares a cue exactly 0.5 s after the cue before with it, and keeps one 0.501 s after it whole", () => {
    expect(textsAfter(500)).toEqual(new Set(["c"]));
    expect(textsAfter(501)).toEqual(new Set(["a b c"]));
  });
});

describe("parseJson3Captions", () => {
  it("writes a cue's text on one line with its spaces collapsed, so its WebVTT block stays one", () => {
    const document = {
      events: [{ tStartMs: 0, dDurationMs: 2000, segs: [{ utf8: "um\n\n dois\t" }, { utf8: "três" }] }],
    };
    const cues = parseJson3Captions(document, 86400);
    expect(cues).toEqual([cue(0, 2, "um dois três")]);
    expect(parseVtt(cuesToVtt(cues)!, 86400)).toEqual(cues);
  });

  it("reads events, lasting 1 s without a duration, skipping empty ones, deduplicated", () => {
    const document = {
      events: [
        { tStartMs: 4000.4, dDurationMs: 1000, segs: [{ utf8: "a b " }, { utf8: "c" }] },
        { tStartMs: 1000, segs: [{ utf8: "um" }] },
        { tStartMs: 2000, dDurationMs: 500, segs: [{ utf8: " " }, 3] },
        { tStartMs: 3000, dDurationMs: 1000 },
        { tStartMs: "x", segs: [{ utf8: "nada" }] },
        { tStartMs: 5000, dDurationMs: 1000, segs: [{ utf8: "c d" }] },
        7,
      ],
    };
    expect(parseJson3Captions(document, 86400)).toEqual([cue(1, 2, "um"), cue(4, 5, "a b c"), cue(5, 6, "d")]);
  });

  it.each([
    ["a list", []],
    ["no events", {}],
    ["a cap of 0", { events: [{ tStartMs: 0, segs: [{ utf8: "a" }] }] }],
  ])("%s gives nothing", (name, document) =>
    expect(parseJson3Captions(document, name === "a cap of 0" ? 0 : 10)).toEqual([]),
  );
});

describe("chunkCuesIntoWindows", () => {
  it("cuts 650 s into three windows, splitting a cue across a border and leaving empty windows out", () => {
    const windows = chunkCuesIntoWindows([cue(290, 300, "antes"), cue(299, 301, "meio"), cue(610, 700, "fim")], 650);
    expect(windows).toEqual([
      { windowIndex: 0, startSec: 0, endSec: 300, segments: [cue(290, 300, "antes"), cue(299, 300, "meio")] },
      { windowIndex: 1, startSec: 300, endSec: 600, segments: [cue(300, 301, "meio")] },
      { windowIndex: 2, startSec: 600, endSec: 650, segments: [cue(610, 650, "fim")] },
    ]);
    expect(chunkCuesIntoWindows([cue(10, 20, "a"), cue(620, 630, "b")], 650).map((w) => w.windowIndex)).toEqual([0, 2]);
  });

  it.each([0, -1, Number.NaN, Infinity])("a duration of %s gives no windows", (duration) =>
    expect(chunkCuesIntoWindows([cue(0, 1, "a")], duration)).toEqual([]),
  );
});

describe("splitCueIntoWords", () => {
  it("shares a segment's time among its words; short or broken segments stay", () => {
    expect(splitCueIntoWords([cue(0, 3, " one  two three ")])).toEqual([
      cue(0, 1, "one"),
      cue(1, 2, "two"),
      cue(2, 3, "three"),
    ]);
    const third = splitCueIntoWords([cue(0.1, 0.4, "a b c")]);
    expect(third[2].end).toBe(0.4);
    for (const segment of [cue(0, 3, "one"), cue(3, 3, "a b"), cue(Number.NaN, 3, "a b")]) {
      expect(splitCueIntoWords([segment])).toEqual([segment]);
    }
  });
});

describe("ttmlToVtt", () => {
  it("reads paragraphs with both times in seconds or clock form, tags as spaces", () => {
    const ttml =
      '<tt><body><div><p begin="1.5s" end="00:00:03.000" style="s1">Olá<br/>mundo &amp; tudo</p>' +
      '<p begin="4s">sem fim</p><p end="9s" begin="8s">fora de ordem</p>' +
      '<p begin="00:05.000" end="00:04.000">ao contrário</p><p begin="6s" end="7s"> <span/> </p>' +
      '<p begin="1:02:03.5" end="1:02:04">tarde</p></div></body></tt>';
    expect(ttmlToVtt(ttml)).toBe(
      "WEBVTT\n\n00:00:01.500 --> 00:00:03.000\nOlá mundo & tudo\n\n01:02:03.500 --> 01:02:04.000\ntarde",
    );
    expect(ttmlToVtt("<tt></tt>")).toBeUndefined();
  });
});
