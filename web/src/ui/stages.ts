// The five stages of a job on its overall percent: each is complete once the
// percent reaches its threshold, and the first one not complete is active
// once the percent reaches the threshold before it.
import type { MessageKey } from "../i18n/catalogs";

export type StageState = "complete" | "active" | "pending";

export interface Stage {
  label: MessageKey;
  threshold: number;
}

export const STAGES: readonly Stage[] = [
  { label: "stage.download", threshold: 60 },
  { label: "stage.transcription", threshold: 95 },
  { label: "stage.analysis", threshold: 98 },
  { label: "stage.cuts", threshold: 99 },
  { label: "stage.done", threshold: 100 },
];

export function stageStates(percent: number): StageState[] {
  return STAGES.map(({ threshold }, index) => {
    // Only a finished job completes the last stage.
    const complete = index === STAGES.length - 1 ? percent === 100 : percent >= threshold;
    if (complete) return "complete";
    const previous = index === 0 ? 0 : STAGES[index - 1].threshold;
    return percent >= previous ? "active" : "pending";
  });
}
