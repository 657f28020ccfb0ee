// The fetch function the caption sources are given, and their own time limits.

export type CaptionFetch = (url: string, init?: RequestInit) => Promise<Response>;

export const MAX_SOURCE_TIMEOUT_MS = 30_000;

// An abort signal that fires after `ms`; `clear` stops its timer.
export function aborted(ms: number): { signal: AbortSignal; clear: () => void } {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(new Error(`sem resposta em ${ms} ms`)), ms);
  return { signal: controller.signal, clear: () => clearTimeout(timer) };
}

export const isOk = (response: Response) => response.status >= 200 && response.status <= 299;
