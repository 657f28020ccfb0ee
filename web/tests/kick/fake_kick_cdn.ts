// The Kick CDN as a table of answers by URL: a status, a body, a network
// error, or "hang" (a request that stalls until it is aborted). A list gives
// one answer per request, its last one repeating.
export type Reply = number | string | Uint8Array | Error | "hang";

export const STREAM = "https://stream.kick.com/ivs/v1/acc/vod";
export const MASTER = `${STREAM}/master.m3u8?token=secret`;
export const RENDITION = `${STREAM}/160p30/playlist.m3u8`;

export const segmentUrl = (index: number) => `${STREAM}/160p30/${index}.ts`;

export function segmentBytes(index: number, length = 200): Uint8Array {
  return Uint8Array.from({ length }, (_, i) => (index * 31 + i) & 0xff);
}

export function masterPlaylist(): string {
  return [
    "#EXTM3U",
    "#EXT-X-STREAM-INF:BANDWIDTH=6000000,RESOLUTION=1920x1080",
    "1080p60/playlist.m3u8",
    "#EXT-X-STREAM-INF:BANDWIDTH=250000,RESOLUTION=284x160",
    "160p30/playlist.m3u8",
  ].join("\n");
}

export function renditionPlaylist(count: number, durationSec = 10, url = segmentUrl): string {
  const lines = ["#EXTM3U", "#EXT-X-TARGETDURATION:10"];
  for (let i = 0; i < count; i += 1) lines.push(`#EXTINF:${durationSec},`, url(i));
  return [...lines, "#EXT-X-ENDLIST"].join("\n");
}

// A VOD of `count` segments of 200 bytes.
export function kickVod(count: number): Record<string, Reply | Reply[]> {
  const routes: Record<string, Reply | Reply[]> = {
    [MASTER]: masterPlaylist(),
    [RENDITION]: renditionPlaylist(count),
  };
  for (let i = 0; i < count; i += 1) routes[segmentUrl(i)] = segmentBytes(i);
  return routes;
}

export function kickCdn(routes: Record<string, Reply | Reply[]>) {
  const requested: string[] = [];
  const fetch = (input: string | URL | Request, init: RequestInit = {}): Promise<Response> => {
    const url = String(input);
    requested.push(url);
    const route = routes[url];
    const reply = Array.isArray(route) ? (route.length > 1 ? route.shift() : route[0]) : route;
    const { signal } = init;
    if (signal?.aborted) return Promise.reject(new DOMException("aborted", "AbortError"));
    if (reply === undefined) return Promise.resolve(new Response("not found", { status: 404 }));
    if (reply instanceof Error) return Promise.reject(reply);
    if (typeof reply === "number") return Promise.resolve(new Response(null, { status: reply }));
    if (reply === "hang") {
      return new Promise((_, reject) =>
        signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")), { once: true }),
      );
    }
    return Promise.resolve(new Response(reply as BodyInit, { status: 200 }));
  };
  return { fetch: fetch as typeof globalThis.fetch, requested, routes };
}

export const noSleep = async () => undefined;
