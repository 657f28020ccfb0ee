// The window's entries for site jobs, in insertion order; the window redraws
// from them whenever a listener is told of a change.
import type { JobView } from "./types";

export class JobViews {
  readonly entries = new Map<string, JobView>();
  private readonly listeners = new Set<() => void>();

  onChange(listener: () => void): () => void {
    const entry = () => listener();
    this.listeners.add(entry);
    return () => this.listeners.delete(entry);
  }

  set(jobId: string, view: JobView): void {
    this.entries.set(jobId, view);
    this.changed();
  }

  remove(jobId: string): void {
    this.entries.delete(jobId);
    this.changed();
  }

  changed(): void {
    for (const listener of [...this.listeners]) listener();
  }
}
