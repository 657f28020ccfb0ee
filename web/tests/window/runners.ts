// Test build only: stands in for the runners module of the product page, so
// that a YouTube job queued through the agent's API runs one local
// transcription in the real window: the media from `audioUrl`, windows cut by
// the page's ffmpeg.wasm, recognised by the native engine on its loopback
// port (found through the agent's status command), uploaded to the job's
// `siteOrigin`.
import type { DispatchDeps } from "../../src/jobs/dispatch";
import type { RunnerParts } from "../../src/jobs/runners";
import type { SiteCommand } from "../../src/jobs/types";
import { syncTranscriptToSite } from "../../src/site/sync";
import { createPageTranscription } from "../../src/transcription/page_transcription";
import { runLocalTranscription } from "../../src/transcription/run_local";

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

  return { youtube: runYoutubeJob };
}
