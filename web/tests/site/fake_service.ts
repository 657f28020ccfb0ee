// The service's extension API as a fetch function: it records every request
// and answers from a per-route script (unscripted: 200 with `{}`, or the job id
// for a job creation). A "hold" answer waits until the test releases it.
export interface ServiceRequest {
  method: string;
  url: string;
  path: string;
  session: string | null;
  body: unknown;
  init: RequestInit;
}

export type ServiceAnswer = { status: number; body?: string } | Error | "hang" | "hold";

export function fakeService(origin = "https://app.orlenta.example") {
  const requests: ServiceRequest[] = [];
  const scripts = new Map<string, ServiceAnswer[]>();
  const held: (() => void)[] = [];

  const fetchFn = (async (input: string | URL | Request, init: RequestInit = {}) => {
    const url = String(input);
    const method = init.method ?? "GET";
    const headers = new Headers(init.headers);
    const path = url.startsWith(origin) ? url.slice(origin.length) : url;
    requests.push({
      method,
      url,
      path,
      session: headers.get("x-extension-session-id"),
      body: typeof init.body === "string" ? JSON.parse(init.body) : init.body,
      init,
    });
    let answer = scripts.get(`${method} ${path}`)?.shift();
    if (answer === "hold") {
      await new Promise<void>((resolve) => held.push(resolve));
      answer = undefined;
    }
    if (answer instanceof Error) throw answer;
    if (answer === "hang") {
      return new Promise<Response>((_, reject) =>
        init.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")), { once: true }),
      );
    }
    const fallback = method === "POST" && path === "/api/extension/jobs" ? JSON.stringify({ jobId: "site-1" }) : "{}";
    return new Response(answer ? (answer.body ?? "") : fallback, { status: answer?.status ?? 200 });
  }) as typeof fetch;

  return {
    fetch: fetchFn,
    requests,
    script: (route: string, ...answers: ServiceAnswer[]) =>
      scripts.set(route, [...(scripts.get(route) ?? []), ...answers]),
    release: () => held.shift()?.(),
    routes: () => requests.map((r) => `${r.method} ${r.path}`),
  };
}
