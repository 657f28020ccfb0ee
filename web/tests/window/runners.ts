// Test build only: stands in for the runners module of the product page, so
// that a YouTube job queued through the agent's API runs one local
// transcription in the real window: the media from `audioUrl`, windows cut by
// the page's ffmpeg.wasm, recognised by the native engine on its loopback
// port (found through the agent's status command), uploaded to the job's
// `siteOrigin`. A Twitch job stands where the window tests want it: the
// external id "fails" fails at once with a long unknown text; any other runs
// at 72 %, with segments and quality, until it is cancelled. The test build's
// probes start with this module.
import type { DispatchDeps } from "../../src/jobs/dispatch";
import type { RunnerParts } from "../../src/jobs/runners";
import type { SiteCommand } from "../../src/jobs/types";
import { syncTranscriptToSite } from "../../src/site/sync";
import { createPageTranscription } from "../../src/transcription/page_transcription";
import { runLocalTranscription } from "../../src/transcription/run_local";
import { startLayoutProbe } from "./layout_probe";
import { startStoreProbe } from "./store_probe";
import { RUNNING_TWITCH_PROGRESS } from "./twitch_progress";

const UNKNOWN_FAILURE =
  "ffmpeg saiu com código 1: Invalid data found when processing input; the container header names a stream that " +
  "the demuxer cannot open, so the window cannot be cut";

startLayoutProbe();
startStoreProbe();

export function createRunners(parts: RunnerParts): DispatchDeps["runners"] {
  const transcription = createPageTranscription({
    invoke: parts.invoke,
    fetch: parts.fetch,
    translate: parts.translate,
  });

  async function runYoutubeJob(command: SiteCommand): Promise<void> {
    const { job } = command;
    const media = await (await parts.fetch(String(job.audioUrl))).blob();
    const extractor = transcription.createWindowExtractor({ file: new File([media], "media") });
    await runLocalTranscription({
      jobId: job.jobId,
      durationSec: Number(job.durationSec),
      extractWindow: (windowIndex) => extractor.extractWindow(windowIndex),
      runtime: transcription.createRuntime(),
      translate: parts.translate,
      onProgress: (event) =>
        void parts.publishJobStatus(job.jobId, "running", undefined, {
          percent: 50,
          phasePercent: 0,
          phase: event.type === "window-completed" ? "sincronização" : "transcrição",
        }),
      sync: (windows) =>
        syncTranscriptToSite({
          siteOrigin: command.siteOrigin,
          sessionToken: command.sessionId,
          projectFingerprint: command.projectFingerprint,
          platform: "youtube",
          externalId: job.externalId,
          canonicalUrl: job.canonicalUrl,
          windows,
          fetch: parts.fetch,
        }),
    });
  }

  async function runTwitchJob(command: SiteCommand, signal: AbortSignal): Promise<void> {
    const { job } = command;
    if (job.externalId === "fails") throw new Error(UNKNOWN_FAILURE);
    const { detailKey, detailValues } = RUNNING_TWITCH_PROGRESS;
    await parts.publishJobStatus(job.jobId, "running", undefined, {
      ...RUNNING_TWITCH_PROGRESS,
      detail: parts.translate(detailKey, detailValues),
    });
    await new Promise((_, reject) => signal.addEventListener("abort", () => reject(signal.reason), { once: true }));
  }

  return { youtube: runYoutubeJob, twitch: runTwitchJob };
}
