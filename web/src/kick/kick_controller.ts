// Carries a Kick job from the VOD download through the joined local file and
// the transcription passes to the upload of its transcript, as records that
// survive a reload of the window. Steps run on their own after the public
// operation that started them has saved its change, and every step stops
// quietly once the map no longer holds the record it started with (the job
// was removed, or replaced by a restore or a restart).
import { safeFileName } from "../media/local_source";
import { addMediaUses, type MediaUse } from "../media/media_uses";
import { isQuotaExceeded, storeFailureDetail } from "../media/storage_room";
import { syncTranscriptToSite } from "../site/sync";
import { TranscriptionRuntime } from "../transcription/runtime";
import type { WindowResult } from "../transcription/types";
import { downloadKickVod, type DownloadEvent, type KickDownloadInput } from "./kick_download";
import { LOADING_MODEL, detailText, runPass, type PassRuntime, type RunningPass } from "./kick_pass";
import { KickCacheMissingError, KickJoinShortError } from "./kick_local_source";
import { kickJobLocalStore, type KickJobStore } from "./kick_storage";
import type { KickJob, KickJobController, KickJobSource, KickJobState, KickSiteContext } from "./kick_types";

export interface KickSourceEntry {
  // An abort of `signal` stops the join under way.
  toLocalSource(jobId: string, signal?: AbortSignal): Promise<unknown>;
  extractWindow(jobId: string, windowIndex: number, windowSizeSec: number): Promise<ArrayBuffer>;
  // Forgets what the entry keeps for a job that ended.
  release?(jobId: string): void;
}

export interface KickSyncContext {
  sessionId: string;
  siteJobId?: string;
  projectFingerprint: string | null;
  siteOrigin: string | null;
  platform: "kick";
  externalId: string;
  canonicalUrl: string;
}

export interface KickControllerOptions {
  store?: KickJobStore;
  kickTranscriptionMaxHeight?: number;
  kickDownloadConcurrency?: number;
  downloader?: (input: KickDownloadInput, signal: AbortSignal) => AsyncIterable<DownloadEvent>;
  runtimeFactory?: () => PassRuntime;
  sourceRegistry?: { kick?: KickSourceEntry };
  syncJob?: (jobId: string, windows: WindowResult[], context: KickSyncContext) => Promise<unknown>;
  windowSizeSec?: number;
  maxTranscriptionAttempts?: number;
  transcriptionInactivityTimeoutMs?: number;
  transcriptionEngineRevision?: string;
}

interface KickJobRun {
  abort: AbortController | undefined;
  // Stops the prepare step's join when the job goes.
  join: AbortController | undefined;
  cancelling: boolean;
  activeRuntime: PassRuntime | undefined;
  activePass: RunningPass | undefined;
  speedStart: { at: number; bytes: number } | undefined;
  lastWindows: WindowResult[];
  transcriptionRunning: boolean;
  // Wakes a transcription step that waits for its job to be resumed.
  wake: (() => void) | undefined;
}

const STATES: ReadonlySet<string> = new Set([
  "resolving",
  "downloading",
  "preparing-local",
  "transcribing",
  "syncing",
  "paused",
  "done",
  "error",
]);

export const NO_KICK_ADAPTER = "Adaptador da fonte local (kick) indisponível.";
export const WINDOWS_MISSING = "Transcrição terminou sem cobrir todas as janelas.";

const freshRun = (): KickJobRun => ({
  abort: undefined,
  join: undefined,
  cancelling: false,
  activeRuntime: undefined,
  activePass: undefined,
  speedStart: undefined,
  lastWindows: [],
  transcriptionRunning: false,
  wake: undefined,
});

const copyOf = (record: KickJob): KickJob => ({
  ...record,
  download: { ...record.download },
  windows: record.windows ? { ...record.windows, completed: [...record.windows.completed] } : null,
});

const deepCopy = (windows: WindowResult[]): WindowResult[] => JSON.parse(JSON.stringify(windows)) as WindowResult[];

function defaultSync(jobId: string, windows: WindowResult[], context: KickSyncContext): Promise<unknown> {
  void jobId;
  return syncTranscriptToSite({
    siteOrigin: context.siteOrigin,
    jobId: context.siteJobId,
    sessionToken: context.sessionId,
    projectFingerprint: context.projectFingerprint ?? "",
    platform: context.platform,
    externalId: context.externalId,
    canonicalUrl: context.canonicalUrl,
    windows,
  });
}

export class KickController implements KickJobController {
  private readonly records = new Map<string, KickJob>();
  private readonly runs = new Map<string, KickJobRun>();
  private readonly synced = new Map<string, WindowResult[]>();
  // Downloads whose writes may still be under way, by job id: a job's files take one downloader at a time.
  private readonly downloading = new Map<string, Promise<void>>();
  private readonly listeners = new Set<() => void>();
  private readonly store: KickJobStore;
  private readonly revision: string;
  private readonly windowSizeSec: number;
  private readonly maxAttempts: number;
  private readonly inactivityMs: number;
  private readonly downloader: NonNullable<KickControllerOptions["downloader"]>;
  private readonly runtimeFactory: () => PassRuntime;
  private readonly syncJob: NonNullable<KickControllerOptions["syncJob"]>;
  private readonly kick: KickSourceEntry | undefined;

  constructor(options: KickControllerOptions = {}) {
    this.store = options.store ?? kickJobLocalStore(globalThis.localStorage);
    this.revision = options.transcriptionEngineRevision ?? "native-whisper-v2";
    this.windowSizeSec = options.windowSizeSec ?? 300;
    this.maxAttempts = options.maxTranscriptionAttempts ?? 3;
    this.inactivityMs = options.transcriptionInactivityTimeoutMs ?? 600_000;
    const maxHeight = options.kickTranscriptionMaxHeight ?? 144;
    const concurrency = Math.min(8, Math.max(1, Math.floor(options.kickDownloadConcurrency ?? 8) || 1));
    this.downloader =
      options.downloader ??
      ((input, signal) => downloadKickVod(input, { signal, maxHeight, downloadConcurrency: concurrency }));
    this.runtimeFactory = options.runtimeFactory ?? (() => new TranscriptionRuntime());
    this.syncJob = options.syncJob ?? defaultSync;
    this.kick = options.sourceRegistry?.kick;
    addMediaUses(() => this.mediaUses());
  }

  subscribe(listener: () => void): () => void {
    const entry = () => listener();
    this.listeners.add(entry);
    return () => void this.listeners.delete(entry);
  }

  getState(jobId: string): KickJob | null {
    const record = this.records.get(jobId);
    return record ? copyOf(record) : null;
  }

  listJobs(): KickJob[] {
    return [...this.records.values()].map(copyOf);
  }

  async startResolvedSource(source: KickJobSource, context: KickSiteContext): Promise<string> {
    const jobId = `kick-${source.externalId}`;
    // A download that is stopping (paused or cancelled) is waited for; one that runs is followed.
    if (!this.downloadRunning(jobId)) await this.downloading.get(jobId);
    const existing = this.records.get(jobId);
    if (existing) {
      if (existing.state === "done" && existing.transcriptionEngineRevision === this.revision) return jobId;
      if (this.downloadRunning(jobId)) {
        this.handOver(existing, context);
        return jobId;
      }
      if (existing.state !== "done") {
        throw new Error(`Job ${jobId} já existe (estado ${existing.state}); use resume ou retry.`);
      }
      this.restartCompleted(existing, context);
      return jobId;
    }
    const record: KickJob = {
      jobId,
      platform: "kick",
      externalId: source.externalId,
      canonicalUrl: source.canonicalUrl,
      masterPlaylistUrl: source.masterPlaylistUrl,
      sessionId: context.sessionId,
      ...(context.siteJobId ? { siteJobId: context.siteJobId } : {}),
      projectFingerprint: context.projectFingerprint ?? null,
      siteOrigin: context.siteOrigin ?? null,
      transcriptionEngineRevision: this.revision,
      state: "resolving",
      pausedFrom: null,
      errorPhase: null,
      errorMessage: null,
      lowStorage: false,
      manifestTotalSec: null,
      download: { completed: 0, total: 0, bytes: 0, skipped: 0, speedBytesPerSec: null, etaSec: null },
      windows: null,
      updatedAt: new Date().toISOString(),
    };
    this.runs.set(jobId, freshRun());
    this.save(record);
    void this.downloadStep(record);
    return jobId;
  }

  async refreshCompletedJob(jobId: string, context: KickSiteContext): Promise<"not-done" | "resynced" | "restarted"> {
    const record = this.records.get(jobId);
    if (!record || record.state !== "done") return "not-done";
    const held = this.synced.get(jobId);
    if (!held) {
      this.restartCompleted(record, context);
      return "restarted";
    }
    if (context.siteJobId) record.siteJobId = context.siteJobId;
    await this.syncJob(jobId, held, {
      sessionId: context.sessionId,
      siteJobId: context.siteJobId ?? record.siteJobId,
      projectFingerprint: context.projectFingerprint ?? record.projectFingerprint,
      siteOrigin: context.siteOrigin ?? record.siteOrigin,
      platform: "kick",
      externalId: record.externalId,
      canonicalUrl: record.canonicalUrl,
    });
    if (this.records.get(jobId) === record) this.save(record);
    return "resynced";
  }

  async restore(): Promise<void> {
    let stored: KickJob[];
    try {
      stored = this.store.loadAll() as KickJob[];
    } catch {
      return;
    }
    for (const entry of stored) {
      if (typeof entry?.jobId !== "string" || !STATES.has(entry.state)) continue;
      const record = copyOf(entry);
      this.replaceRecord(record);
      this.notify();
      switch (record.state) {
        case "resolving":
        case "downloading":
          void this.downloadStep(record);
          break;
        case "preparing-local":
          void this.prepareStep(record);
          break;
        case "transcribing":
          void this.transcribeStep(record);
          break;
        case "syncing":
          void this.syncStep(record);
          break;
        default:
          break;
      }
    }
  }

  async pause(jobId: string): Promise<void> {
    const record = this.records.get(jobId);
    if (!record) return;
    if (record.state === "transcribing") {
      record.pausedFrom = "transcribing";
      this.setState(record, "paused");
      this.save(record);
      const run = this.runs.get(jobId);
      run?.activePass?.pause();
      run?.activeRuntime?.pause(jobId).catch(() => undefined);
    } else if (record.state === "resolving" || record.state === "downloading") {
      this.runs.get(jobId)?.abort?.abort();
    }
  }

  async resume(jobId: string): Promise<void> {
    const record = this.records.get(jobId);
    if (!record || record.state !== "paused") return;
    const transcription = record.pausedFrom === "transcribing";
    record.pausedFrom = null;
    this.setState(record, transcription ? "transcribing" : "downloading");
    this.save(record);
    const run = this.runs.get(jobId);
    if (!transcription) {
      void this.downloadStep(record);
    } else if (run?.activeRuntime) {
      run.activePass?.resume();
      run.activeRuntime.resume(jobId).catch(() => undefined);
    } else if (run?.transcriptionRunning) {
      run.wake?.();
    } else {
      void this.transcribeStep(record);
    }
  }

  async cancel(jobId: string): Promise<void> {
    const record = this.records.get(jobId);
    if (!record) return;
    const run = this.runs.get(jobId);
    // A download already aborted by a pause may still be writing: the job goes once it has stopped.
    if (run?.abort && this.downloading.has(jobId)) {
      run.cancelling = true;
      run.abort.abort();
      return;
    }
    if (run && (record.state === "transcribing" || (record.state === "paused" && run.activeRuntime))) {
      run.cancelling = true;
      if (run.activeRuntime) {
        run.activeRuntime.cancel(jobId).catch(() => undefined);
        return;
      }
    }
    this.remove(jobId);
  }

  async retry(jobId: string): Promise<void> {
    const record = this.records.get(jobId);
    if (!record || record.state !== "error" || !record.errorPhase) return;
    const phase = record.errorPhase;
    record.errorPhase = null;
    record.errorMessage = null;
    this.dropRun(jobId);
    if (phase === "download") {
      this.setState(record, "downloading");
      this.save(record);
      void this.downloadStep(record);
    } else {
      // The windows went with the run, so a transcription or an upload starts again from the joined file, which the
      // store may have let go since.
      void this.prepareStep(record);
    }
  }

  // The common rules.

  // What each job's stored media are to the store: an unfinished job's stay, a failed job's go after a done one's.
  private *mediaUses(): Iterable<MediaUse> {
    for (const record of this.records.values()) {
      const state = record.state === "done" ? "done" : record.state === "error" ? "failed" : "unfinished";
      yield { key: safeFileName(record.jobId), state, usedAt: Date.parse(record.updatedAt) || 0 };
    }
  }

  private alive(record: KickJob): boolean {
    return this.records.get(record.jobId) === record;
  }

  private notify(): void {
    for (const listener of [...this.listeners]) {
      try {
        listener();
      } catch {
        // A listener's failure is its own.
      }
    }
  }

  private setState(record: KickJob, state: KickJobState): void {
    record.state = state;
    record.updatedAt = new Date().toISOString();
  }

  // The session token is a secret: a finished job's stored copy goes without it.
  private save(record: KickJob): void {
    this.records.set(record.jobId, record);
    const finished = record.state === "done" || record.state === "error";
    try {
      this.store.save(finished ? { ...record, sessionId: "" } : record);
    } catch {
      // The record stays in memory; the job goes on.
    }
    this.notify();
  }

  private replaceRecord(record: KickJob): void {
    this.records.set(record.jobId, record);
  }

  private dropRun(jobId: string): void {
    const run = this.runs.get(jobId);
    this.runs.delete(jobId);
    run?.join?.abort();
    run?.wake?.();
    this.kick?.release?.(jobId);
  }

  private remove(jobId: string): void {
    this.records.delete(jobId);
    this.dropRun(jobId);
    try {
      this.store.remove(jobId);
    } catch {
      // Nothing more to do for a store that cannot forget.
    }
    this.notify();
  }

  private fail(record: KickJob, phase: NonNullable<KickJob["errorPhase"]>, message: string): void {
    if (!this.alive(record)) return;
    record.errorPhase = phase;
    record.errorMessage = message;
    this.setState(record, "error");
    this.dropRun(record.jobId);
    this.save(record);
  }

  private runOf(jobId: string): KickJobRun {
    let run = this.runs.get(jobId);
    if (!run) {
      run = freshRun();
      this.runs.set(jobId, run);
    }
    return run;
  }

  // Whether the job's download is under way and no pause or cancel has asked it to stop.
  private downloadRunning(jobId: string): boolean {
    const abort = this.runs.get(jobId)?.abort;
    return this.downloading.has(jobId) && abort !== undefined && !abort.signal.aborted;
  }

  // The newer site job takes the job over where it stands, as a start again would, without stopping its download.
  private handOver(record: KickJob, context: KickSiteContext): void {
    record.sessionId = context.sessionId;
    if (context.siteJobId) record.siteJobId = context.siteJobId;
    record.projectFingerprint = context.projectFingerprint ?? record.projectFingerprint;
    record.siteOrigin = context.siteOrigin ?? record.siteOrigin;
    this.save(record);
  }

  // A completed job starts again from its local file, as a new record so that no earlier step touches it.
  private restartCompleted(previous: KickJob, context: KickSiteContext): void {
    const record: KickJob = {
      ...copyOf(previous),
      sessionId: context.sessionId,
      ...(context.siteJobId ? { siteJobId: context.siteJobId } : {}),
      projectFingerprint: context.projectFingerprint ?? previous.projectFingerprint,
      siteOrigin: context.siteOrigin ?? previous.siteOrigin,
      transcriptionEngineRevision: this.revision,
      pausedFrom: null,
      errorPhase: null,
      errorMessage: null,
      windows: null,
    };
    this.synced.delete(record.jobId);
    this.dropRun(record.jobId);
    this.replaceRecord(record);
    this.setState(record, "preparing-local");
    void this.prepareStep(record);
  }

  // The steps.

  private async downloadStep(record: KickJob, refetched = false): Promise<void> {
    const { jobId } = record;
    // A resume or retry that comes while the previous download still stops waits for it.
    await this.downloading.get(jobId);
    let stopped!: () => void;
    const download = new Promise<void>((resolve) => (stopped = resolve));
    this.downloading.set(jobId, download);
    let completed: boolean;
    try {
      completed = this.alive(record) && (await this.followDownload(record));
    } finally {
      if (this.downloading.get(jobId) === download) this.downloading.delete(jobId);
      stopped();
    }
    if (completed) await this.prepareStep(record, refetched);
  }

  // Follows the downloader to its end; true when it completed and the job goes on.
  private async followDownload(record: KickJob): Promise<boolean> {
    const { jobId } = record;
    const run = this.runOf(jobId);
    const abort = new AbortController();
    run.abort = abort;
    run.cancelling = false;
    run.speedStart = undefined;
    let bytes = 0;
    let completed = false;
    const input = {
      sessionId: record.sessionId,
      externalId: record.externalId,
      canonicalUrl: record.canonicalUrl,
      masterPlaylistUrl: record.masterPlaylistUrl,
    };
    try {
      for await (const event of this.downloader(input, abort.signal)) {
        if (!this.alive(record)) {
          // A download that nobody follows any more must not keep writing the job's files.
          abort.abort();
          return false;
        }
        switch (event.type) {
          case "manifest":
            record.manifestTotalSec = event.manifest.totalDurationSec;
            record.download.qualityHeight = event.manifest.height ?? null;
            if (record.state === "resolving") {
              this.setState(record, "downloading");
              this.save(record);
            }
            break;
          case "segment-progress": {
            if (record.state === "resolving") this.setState(record, "downloading");
            const before = bytes;
            bytes += event.bytes;
            Object.assign(record.download, { completed: event.completed, total: event.total, bytes });
            const now = Date.now();
            run.speedStart ??= { at: now, bytes: before };
            const elapsedSec = (now - run.speedStart.at) / 1000;
            if (elapsedSec > 0.2 && event.completed > 0) {
              const speed = (bytes - run.speedStart.bytes) / elapsedSec;
              record.download.speedBytesPerSec = speed;
              record.download.etaSec =
                speed > 0 ? (Math.max(0, event.total - event.completed) * (bytes / event.completed)) / speed : null;
            }
            this.save(record);
            break;
          }
          case "paused":
            if (run.cancelling) {
              this.remove(jobId);
              return false;
            }
            Object.assign(record.download, { completed: event.completed, total: event.total });
            record.pausedFrom = "downloading";
            this.setState(record, "paused");
            this.save(record);
            return false;
          case "completed":
            // A cancel that came too late to stop the last segment still ends the job.
            if (run.cancelling) {
              this.remove(jobId);
              return false;
            }
            Object.assign(record.download, {
              completed: event.completed,
              total: event.total,
              skipped: event.skipped,
              bytes: event.bytesStored,
            });
            completed = true;
            break;
          case "failed":
            record.lowStorage = event.code === "kick-storage-unavailable";
            this.fail(record, "download", event.message);
            return false;
          default:
            break;
        }
      }
    } catch (error) {
      this.fail(record, "download", `Download da VOD falhou: ${detailText(error)}`);
      return false;
    } finally {
      if (run.abort === abort) run.abort = undefined;
    }
    return completed;
  }

  // `refetched` once the download ran again for media that the store had let go: losing them again fails the job.
  private async prepareStep(record: KickJob, refetched = false): Promise<void> {
    if (!this.alive(record)) return;
    this.setState(record, "preparing-local");
    this.save(record);
    if (!this.kick) return this.fail(record, "preparing-local", NO_KICK_ADAPTER);
    const run = this.runOf(record.jobId);
    const join = new AbortController();
    run.join = join;
    try {
      await this.kick.toLocalSource(record.jobId, join.signal);
    } catch (error) {
      if (!this.alive(record)) return;
      if (error instanceof KickCacheMissingError && !refetched) {
        this.setState(record, "downloading");
        this.save(record);
        return this.downloadStep(record, true);
      }
      // A write refused for room, or a joined file that WebKitGTK left short on a full disk.
      record.lowStorage = error instanceof KickJoinShortError || isQuotaExceeded(error);
      const detail = storeFailureDetail(error, detailText);
      return this.fail(record, "preparing-local", `Falha ao preparar a fonte local: ${detail}`);
    } finally {
      if (run.join === join) run.join = undefined;
    }
    if (!this.alive(record)) return;
    await this.transcribeStep(record);
  }

  private windowPlan(record: KickJob): { size: number; total: number } {
    const size = record.windows?.sizeSec ?? this.windowSizeSec;
    const totalSec = record.manifestTotalSec ?? 0;
    const total = record.windows?.total ?? (totalSec > 0 ? Math.max(1, Math.ceil(totalSec / size)) : 1);
    return { size, total };
  }

  // Resolves once the job is no longer paused, or is gone; woken by resume, cancel and removal.
  private async whilePaused(record: KickJob, run: KickJobRun): Promise<void> {
    while (record.state === "paused" && this.alive(record) && this.runs.get(record.jobId) === run) {
      await new Promise<void>((resolve) => (run.wake = resolve));
      run.wake = undefined;
    }
  }

  private async transcribeStep(record: KickJob): Promise<void> {
    if (!this.alive(record)) return;
    const kick = this.kick;
    if (!kick) return this.fail(record, "transcription", NO_KICK_ADAPTER);
    const { jobId } = record;
    const { size, total } = this.windowPlan(record);
    const run = this.runOf(jobId);
    const finished = () => new Set(run.lastWindows.map((w) => w.windowIndex));
    run.transcriptionRunning = true;
    try {
      this.setState(record, "transcribing");
      this.save(record);
      for (let pass = 1; ; pass += 1) {
        const done = finished();
        const missing = Array.from({ length: total }, (_, w) => w).filter((w) => !done.has(w));
        if (missing.length === 0) break;
        record.windows = {
          total,
          sizeSec: size,
          completed: [...done].sort((a, b) => a - b),
          current: null,
          retrying: pass > 1 ? missing[0] : null,
          phase: "loading-model",
          modelPercent: null,
          detail: LOADING_MODEL,
        };
        this.save(record);
        await this.whilePaused(record, run);
        if (!this.alive(record) || this.runs.get(jobId) !== run) return;

        const runtime = this.runtimeFactory();
        run.activeRuntime = runtime;
        const active = runPass({
          runtime,
          jobId,
          missing,
          windowSizeSec: size,
          windowTotal: total,
          inactivityTimeoutMs: this.inactivityMs,
          extractWindow: (w) => kick.extractWindow(jobId, w, size),
          update: (change) => {
            if (!this.alive(record) || !record.windows) return;
            change(record.windows);
            this.save(record);
          },
          finished: (result) => {
            run.lastWindows = [...run.lastWindows.filter((w) => w.windowIndex !== result.windowIndex), result];
          },
        });
        run.activePass = active;
        if (record.state === "paused") active.pause();
        const outcome = await active.outcome;
        if (run.activeRuntime === runtime) run.activeRuntime = undefined;
        if (run.activePass === active) run.activePass = undefined;
        if (!this.alive(record)) return;
        if (outcome.status === "cancelled") {
          if (run.cancelling) this.remove(jobId);
          return;
        }
        if (outcome.status === "completed") break;
        if (pass >= this.maxAttempts) return this.fail(record, "transcription", outcome.cause);
      }
      if (finished().size < total) return this.fail(record, "transcription", WINDOWS_MISSING);
    } finally {
      run.transcriptionRunning = false;
    }
    await this.syncStep(record);
  }

  private async syncStep(record: KickJob): Promise<void> {
    if (!this.alive(record)) return;
    const { jobId } = record;
    const run = this.runOf(jobId);
    const { total } = this.windowPlan(record);
    const held = new Set(run.lastWindows.map((w) => w.windowIndex));
    if (Array.from({ length: total }, (_, w) => w).some((w) => !held.has(w))) return this.transcribeStep(record);
    this.setState(record, "syncing");
    this.save(record);
    const windows = [...run.lastWindows].sort((a, b) => a.windowIndex - b.windowIndex);
    try {
      await this.syncJob(jobId, windows, {
        sessionId: record.sessionId,
        siteJobId: record.siteJobId,
        projectFingerprint: record.projectFingerprint,
        siteOrigin: record.siteOrigin,
        platform: "kick",
        externalId: record.externalId,
        canonicalUrl: record.canonicalUrl,
      });
    } catch (error) {
      return this.fail(record, "sync", `Sincronização falhou: ${detailText(error)}`);
    }
    if (!this.alive(record)) return;
    this.synced.set(jobId, deepCopy(windows));
    this.setState(record, "done");
    this.save(record);
    this.dropRun(jobId);
  }
}
