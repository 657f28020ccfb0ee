// Publishes each change of a site job into the agent's job store, through
// publish_job with PUT /v1/jobs/<id> as the fallback. One job's records leave
// one at a time and in order: a record waiting behind a slower one is replaced
// by a newer one, and nothing follows a job's final record until it is run anew.
import { LOCAL_SERVICE_ORIGIN } from "../agent/local_service";
import { COMMAND_LIMIT_MS, withTimeout, type FetchWithTimeout } from "../agent/timeouts";
import type { Invoke } from "../bridge/invoke";
import type { JobViews } from "./job_views";
import {
  FINAL_STATUSES,
  type JobProgress,
  type JobStatusRecord,
  type PublishJobStatus,
  type PublishedProgress,
} from "./types";

export const PUT_LIMIT_MS = 5_000;
export const PUT_RETRY_DELAYS_MS = [200, 400];

export interface PublisherDeps {
  invoke: Invoke;
  fetch: FetchWithTimeout;
  views: JobViews;
  now: () => number;
  logError: (message: string, error?: unknown) => void;
}

export interface Publisher {
  publishJobStatus: PublishJobStatus;
  // A job id submitted again after its final record starts a new run of records.
  reopen(jobId: string): void;
}

interface Outgoing {
  record: JobStatusRecord;
  seq: number;
  settle: () => void;
}

interface Channel {
  pending?: Outgoing;
  sending: boolean;
  latestStarted?: Outgoing;
  closed: boolean;
}

function publishedCopy(progress: JobProgress): PublishedProgress {
  const { detailKey: _key, detailValues: _values, detailSuffix: _suffix, ...published } = progress;
  return published;
}

export function createPublisher(deps: PublisherDeps): Publisher {
  const channels = new Map<string, Channel>();
  let nextSeq = 0;

  const channelOf = (jobId: string): Channel => {
    let channel = channels.get(jobId);
    if (!channel) channels.set(jobId, (channel = { sending: false, closed: false }));
    return channel;
  };

  function enqueue(channel: Channel, outgoing: Outgoing): void {
    channel.pending?.settle();
    channel.pending = outgoing;
    if (!channel.sending) {
      pump(channel).catch((error: unknown) => deps.logError("[varnet] job publication failed", error));
    }
  }

  async function pump(channel: Channel): Promise<void> {
    channel.sending = true;
    try {
      for (let next = channel.pending; next; next = channel.pending) {
        channel.pending = undefined;
        channel.latestStarted = next;
        await send(channel, next).finally(next.settle);
      }
    } finally {
      channel.sending = false;
    }
  }

  // A publish_job call that answers after its time limit stored its record late,
  // possibly over a newer one: send the newest record again behind it.
  function repairAfterLateStore(channel: Channel, seq: number): void {
    const latest = channel.latestStarted;
    if (!latest || latest.seq <= seq || channel.pending) return;
    enqueue(channel, { ...latest, settle: () => undefined });
  }

  async function send(channel: Channel, outgoing: Outgoing): Promise<void> {
    const call = deps.invoke("publish_job", { jobId: outgoing.record.jobId, body: outgoing.record });
    const outcome = await withTimeout(
      call.then(
        () => "stored" as const,
        () => "refused" as const,
      ),
      COMMAND_LIMIT_MS,
      "command publish_job",
    ).catch(() => "late" as const);
    if (outcome === "stored") return;
    if (outcome === "late") {
      call.then(
        () => repairAfterLateStore(channel, outgoing.seq),
        () => undefined,
      );
    }
    await putWithRetries(channel, outgoing.record);
  }

  async function putWithRetries(channel: Channel, record: JobStatusRecord): Promise<void> {
    const url = `${LOCAL_SERVICE_ORIGIN}/v1/jobs/${encodeURIComponent(record.jobId)}`;
    for (let attempt = 0; ; attempt += 1) {
      if (channel.pending) return;
      try {
        const answer = await deps.fetch(
          url,
          { method: "PUT", headers: { "Content-Type": "application/json" }, body: JSON.stringify(record) },
          PUT_LIMIT_MS,
        );
        if (answer.ok) return;
      } catch {
        // a network failure or time-out counts as a failed attempt
      }
      const delay = PUT_RETRY_DELAYS_MS[attempt];
      if (delay === undefined) break;
      await new Promise((resolve) => setTimeout(resolve, delay));
    }
    deps.logError(`[varnet] failed to publish local job ${record.jobId} (${record.status})`);
  }

  return {
    publishJobStatus(jobId, status, error, progress) {
      const channel = channelOf(jobId);
      if (channel.closed) return Promise.resolve();
      if (FINAL_STATUSES.has(status)) channel.closed = true;

      const now = deps.now();
      const view = deps.views.entries.get(jobId);
      if (view) {
        view.status = status;
        view.error = error;
        if (progress) view.progress = progress;
        view.updatedAt = now;
      }
      try {
        deps.views.changed();
      } catch (drawError) {
        deps.logError("[varnet] redraw failed", drawError);
      }

      const record: JobStatusRecord = {
        jobId,
        status,
        error: error ?? null,
        progress: progress ? publishedCopy(progress) : null,
        updatedAt: new Date(now).toISOString(),
      };
      return new Promise<void>((settle) => enqueue(channel, { record, seq: nextSeq++, settle }));
    },
    reopen(jobId) {
      channelOf(jobId).closed = false;
    },
  };
}
