import { describe, expect, it } from "vitest";
import { kickJobProgress } from "../../src/kick/kick_progress";
import type { KickJobWindows } from "../../src/kick/kick_types";
import { localization } from "../i18n/helpers";
import { kickRecord } from "./fake_kick";

const windows = (extra: Partial<KickJobWindows>): KickJobWindows => ({
  total: 8,
  sizeSec: 300,
  completed: [],
  current: null,
  retrying: null,
  phase: "transcribing",
  modelPercent: null,
  detail: "",
  ...extra,
});

describe("kickJobProgress", () => {
  const { i18n } = localization();

  it.each([
    [
      "3 of 10 segments at 144p",
      kickRecord("k", "downloading", { download: { completed: 3, total: 10, qualityHeight: 144 } }),
      { percent: 18, phasePercent: 30, phase: "download", completed: 3, total: 10, quality: "144p" },
    ],
    [
      "an exact half rounds up (23 of 40 is 57.5 %)",
      kickRecord("k", "downloading", { download: { completed: 23, total: 40 } }),
      { percent: 35, phasePercent: 58, phase: "download", completed: 23, total: 40 },
    ],
    [
      "a resolving job with the lowest rendition",
      kickRecord("k", "resolving", { download: { qualityHeight: null } }),
      { percent: 0, phasePercent: 0, phase: "download", completed: 0, total: 0, quality: "mínima disponível" },
    ],
    [
      "a download paused before its manifest",
      kickRecord("k", "paused", { pausedFrom: "downloading", download: { completed: 1, total: 3 } }),
      { percent: 20, phasePercent: 33, phase: "download", completed: 1, total: 3 },
    ],
    ["local preparation", kickRecord("k", "preparing-local"), { percent: 62, phasePercent: 100, phase: "preparação" }],
    [
      "the model at 50 %",
      kickRecord("k", "transcribing", { windows: windows({ phase: "loading-model", modelPercent: 50 }) }),
      {
        percent: 67,
        phasePercent: 50,
        phase: "modelo",
        completed: 0,
        total: 8,
        detail: "Baixando e preparando o whisper.cpp; isso acontece apenas uma vez…",
      },
    ],
    [
      "4 of 8 windows on CUDA with the runtime's own detail",
      kickRecord("k", "transcribing", {
        windows: windows({ completed: [0, 1, 2, 3], detail: "Janela 4 de 8 transcrita.", device: "cuda" }),
      }),
      {
        percent: 80,
        phasePercent: 50,
        phase: "transcrição",
        completed: 4,
        total: 8,
        detail: "Janela 4 de 8 transcrita. · dispositivo CUDA",
      },
    ],
    [
      "a paused transcription between windows",
      kickRecord("k", "paused", {
        pausedFrom: "transcribing",
        windows: windows({ phase: "extracting", device: "webgpu" }),
      }),
      {
        percent: 65,
        phasePercent: 0,
        phase: "extração",
        completed: 0,
        total: 8,
        detail: "O processamento continua em segundo plano. · dispositivo WebGPU",
      },
    ],
    ["syncing", kickRecord("k", "syncing"), { percent: 98, phasePercent: 100, phase: "sincronização" }],
    ["done", kickRecord("k", "done"), { percent: 100, phasePercent: 100, phase: "concluído" }],
    ["an error", kickRecord("k", "error"), { percent: 0, phasePercent: 0, phase: "error" }],
    ["a pause from preparation", kickRecord("k", "paused"), { percent: 0, phasePercent: 0, phase: "paused" }],
  ])("maps %s", (_, record, progress) => {
    expect(kickJobProgress(record, i18n)).toEqual(progress);
  });

  it("keeps the key of a window being prepared so the window can translate it again", () => {
    const record = kickRecord("k", "transcribing", { windows: windows({ current: 2, device: "onnx" }) });
    expect(kickJobProgress(record, i18n)).toEqual({
      percent: 65,
      phasePercent: 0,
      phase: "transcrição",
      completed: 0,
      total: 8,
      detail: "Preparando a janela 3 de 8… · dispositivo WASM",
      detailKey: "errors.windowPreparing",
      detailValues: { current: 3, total: 8 },
      detailSuffix: " · dispositivo WASM",
    });
  });
});
