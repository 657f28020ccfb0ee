// Maps a Kick controller record onto the progress of its site job.
import type { Localization } from "../i18n/localization";
import type { JobProgress } from "../jobs/types";
import type { KickJobRecord } from "./kick_types";

// Halves round up, as Math.round does for the non-negative values here.
const round = Math.round;
// Multiplying first keeps an exact half exact (23 of 40 is 57.5, not 57.4999…).
const percentOf = (completed: number, total: number) => (total > 0 ? round((completed * 100) / total) : 0);

const deviceNames: Record<string, string> = { cuda: "CUDA", webgpu: "WebGPU", cpu: "CPU" };

function downloadProgress(record: KickJobRecord): JobProgress {
  const completed = record.download?.completed ?? 0;
  const total = record.download?.total ?? 0;
  const phasePercent = percentOf(completed, total);
  const progress: JobProgress = {
    percent: round(phasePercent * 0.6),
    phasePercent,
    phase: "download",
    completed,
    total,
  };
  const height = record.download?.qualityHeight;
  if (typeof height === "number" && height !== 0) progress.quality = `${height}p`;
  else if (height === null) progress.quality = "mínima disponível";
  return progress;
}

function transcriptionProgress(record: KickJobRecord, i18n: Pick<Localization, "translate">): JobProgress {
  const windows = record.windows;
  const completed = windows?.completed.length ?? 0;
  const total = windows?.total ?? 0;
  if (windows?.phase === "loading-model" && typeof windows.modelPercent === "number") {
    const m = windows.modelPercent;
    return {
      percent: 65 + round(m * 0.03),
      phasePercent: m,
      phase: "modelo",
      completed,
      total,
      detail: windows.detail || i18n.translate("native.installing"),
    };
  }
  const phasePercent = percentOf(completed, total);
  const suffix = windows?.device
    ? i18n.translate("hero.device", { device: deviceNames[windows.device] ?? "WASM" })
    : "";
  const progress: JobProgress = {
    percent: 65 + round(phasePercent * 0.3),
    phasePercent,
    phase: windows?.phase === "extracting" ? "extração" : "transcrição",
    completed,
    total,
  };
  if (windows?.detail) {
    progress.detail = windows.detail + suffix;
  } else if (windows?.current === null || windows?.current === undefined) {
    progress.detail = i18n.translate("hero.background") + suffix;
  } else {
    const detailValues = { current: windows.current + 1, total };
    progress.detail = i18n.translate("errors.windowPreparing", detailValues) + suffix;
    Object.assign(progress, { detailKey: "errors.windowPreparing", detailValues, detailSuffix: suffix });
  }
  return progress;
}

export function kickJobProgress(record: KickJobRecord, i18n: Pick<Localization, "translate">): JobProgress {
  const effective = record.state === "paused" ? (record.pausedFrom ?? record.state) : record.state;
  if (effective === "downloading" || effective === "resolving") return downloadProgress(record);
  if (record.state === "preparing-local") return { percent: 62, phasePercent: 100, phase: "preparação" };
  if (effective === "transcribing") return transcriptionProgress(record, i18n);
  if (record.state === "syncing") return { percent: 98, phasePercent: 100, phase: "sincronização" };
  if (record.state === "done") return { percent: 100, phasePercent: 100, phase: "concluído" };
  return { percent: 0, phasePercent: 0, phase: record.state };
}
