// The Twitch and YouTube jobs running in this page, each with the abort that
// cancels it: its runner takes the signal and ends the job as aborted.
import { untilAborted } from "../media/download_retry";

export class RunningJobs {
  private readonly aborts = new Map<string, AbortController>();

  begin(jobId: string): AbortSignal {
    const abort = new AbortController();
    this.aborts.set(jobId, abort);
    return abort.signal;
  }

  end(jobId: string): void {
    this.aborts.delete(jobId);
  }

  has(jobId: string): boolean {
    return this.aborts.has(jobId);
  }

  // False when the job is not running here.
  cancel(jobId: string, reason: Error): boolean {
    const abort = this.aborts.get(jobId);
    abort?.abort(reason);
    return abort !== undefined;
  }
}

// The job's signal joined to a request's own, so a cancel aborts every request of the job.
export function withJobSignal(init: RequestInit | undefined, signal: AbortSignal): RequestInit {
  return { ...init, signal: init?.signal ? AbortSignal.any([init.signal, signal]) : signal };
}

// A step of a cancelled job ends with the cancel's reason, whatever the step itself answered.
export async function unlessCancelled<T>(step: Promise<T>, signal: AbortSignal): Promise<T> {
  try {
    const value = await step;
    signal.throwIfAborted();
    return value;
  } catch (error) {
    signal.throwIfAborted();
    throw error;
  }
}

// A step that nothing waits on once the job is cancelled (a status, the engine's detection): the job leaves it at
// the cancel, with the cancel's reason, and the step ends on its own.
export function leftAtCancel<T>(step: Promise<T>, signal: AbortSignal): Promise<T> {
  return unlessCancelled(untilAborted(step, signal), signal);
}
