// How far a running Twitch job is in the window tests: the test build's runner publishes it to the real window,
// and the states photographed in chromium show the same job.
export const RUNNING_TWITCH_PROGRESS = {
  percent: 72,
  phasePercent: 40,
  phase: "transcrição",
  completed: 7,
  total: 12,
  quality: "720p60",
  detailKey: "errors.windowTranscribed",
  detailValues: { current: 7, total: 12 },
} as const;
