// Runs one site command by its platform. The duplicate test and the entry in
// dispatchedJobs happen in one synchronous step, so a job that arrives twice
// (by both channels, or queued twice) starts once.
import { failureText } from "../bridge/invoke";
import type { Localization } from "../i18n/localization";
import type { MessageKey } from "../i18n/catalogs";
import { attachKickBinding, type KickBindingDeps } from "../kick/kick_binding";
import type { KickJobController, KickJobSource, KickSiteContext } from "../kick/kick_types";
import type { PageTranscription } from "../transcription/page_transcription";
import type { JobViews } from "./job_views";
import type { RunningJobs } from "./running_jobs";
import type { Publisher } from "./publisher";
import type { RunJob, SiteCommand } from "./types";

export const KICK_CANCEL_CHECKS = 50;
export const KICK_CANCEL_CHECK_MS = 100;

export interface DispatchDeps {
  views: JobViews;
  dispatchedJobs: Map<string, string>;
  publisher: Publisher;
  i18n: Pick<Localization, "translate">;
  now: () => number;
  log: (message: string) => void;
  logError: (message: string, error: unknown) => void;
  // A platform without its runner (or without the Kick part) is not available in this build.
  runners: { twitch?: RunJob; youtube?: RunJob };
  // Where a running Twitch or YouTube job's cancel is found.
  runningJobs: RunningJobs;
  kick?: Omit<KickBindingDeps, "dispatchedJobs" | "views" | "publishJobStatus" | "i18n" | "now">;
  // The page's shared transcription parts, which the runners and the Kick controller are made from.
  transcription?: PageTranscription;
}

const failure = (deps: DispatchDeps, key: MessageKey) => new Error(deps.i18n.translate(key));

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// Resolves true when the job was bound to a Kick controller job.
async function dispatchKick(
  deps: DispatchDeps,
  kick: NonNullable<DispatchDeps["kick"]>,
  command: SiteCommand,
  title: string,
): Promise<boolean> {
  const { job } = command;
  if (!job.masterPlaylistUrl) throw failure(deps, "errors.kickPlaylist");
  const internalJobId = `kick-${job.externalId}`;
  const view = deps.views.entries.get(job.jobId);
  if (view) view.internalJobId = internalJobId;
  const source: KickJobSource = {
    platform: "kick",
    externalId: job.externalId,
    canonicalUrl: job.canonicalUrl,
    masterPlaylistUrl: job.masterPlaylistUrl,
  };
  const context: KickSiteContext = {
    siteJobId: job.jobId,
    sessionId: command.sessionId,
    projectFingerprint: command.projectFingerprint,
    siteOrigin: command.siteOrigin,
  };
  const controller: KickJobController | null = kick.controller;
  if (!controller) throw failure(deps, "errors.kickEngine");

  try {
    await controller.startResolvedSource(source, context);
  } catch (error) {
    const existing = controller.getState(internalJobId);
    if (!existing || existing.state === "done") throw error;
    await controller.cancel(internalJobId);
    for (let check = 0; check < KICK_CANCEL_CHECKS && controller.getState(internalJobId); check += 1) {
      await sleep(KICK_CANCEL_CHECK_MS);
    }
    if (controller.getState(internalJobId)) throw failure(deps, "errors.kickEngine");
    await controller.startResolvedSource(source, context);
  }
  if (controller.getState(internalJobId)?.state === "done") {
    await controller.refreshCompletedJob(internalJobId, context);
  }

  const binding = { siteJobId: job.jobId, internalJobId, title };
  deps.dispatchedJobs.set(job.jobId, internalJobId);
  kick.bindings.save(binding);
  attachKickBinding(
    {
      ...kick,
      dispatchedJobs: deps.dispatchedJobs,
      views: deps.views,
      i18n: deps.i18n,
      now: deps.now,
      publishJobStatus: deps.publisher.publishJobStatus,
    },
    binding,
  );
  return true;
}

async function runByPlatform(deps: DispatchDeps, command: SiteCommand, title: string): Promise<boolean> {
  const { platform } = command.job;
  if (platform === "kick") {
    if (!deps.kick) throw failure(deps, "errors.platformUnavailable");
    return dispatchKick(deps, deps.kick, command, title);
  }
  if (platform === "twitch" || platform === "youtube") {
    const runner = deps.runners[platform];
    if (!runner) throw failure(deps, "errors.platformUnavailable");
    const { jobId } = command.job;
    try {
      await runner(command, deps.runningJobs.begin(jobId));
    } finally {
      deps.runningJobs.end(jobId);
    }
    await deps.publisher.publishJobStatus(jobId, "done");
    return false;
  }
  throw failure(deps, "errors.unsupportedPlatform");
}

// Never rejects for the job's own failures; resolves when a Twitch or YouTube job ended or a Kick job is bound.
export async function dispatchSiteCommand(deps: DispatchDeps, command: SiteCommand): Promise<void> {
  const { jobId, platform, externalId } = command.job;
  if (deps.dispatchedJobs.has(jobId)) return;
  deps.log(`[varnet] job recebido: ${jobId} (${platform} · ${externalId})`);
  deps.dispatchedJobs.set(jobId, jobId);
  const title = `${String(platform).toUpperCase()} · ${externalId}`;

  let bound = false;
  try {
    deps.publisher.reopen(jobId);
    deps.views.set(jobId, { title, status: "iniciando", updatedAt: deps.now() });
    await deps.publisher.publishJobStatus(jobId, "running", undefined, {
      percent: 0,
      phasePercent: 0,
      phase: "inicialização",
    });
    bound = await runByPlatform(deps, command, title);
  } catch (error) {
    deps.logError(`[varnet] job ${jobId} falhou:`, error);
    await deps.publisher.publishJobStatus(jobId, "error", failureText(error));
  } finally {
    if (!bound) deps.dispatchedJobs.delete(jobId);
  }
}
