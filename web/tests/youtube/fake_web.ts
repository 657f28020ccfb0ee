// A fetch that answers from a table of addresses and writes down every
// request, for the YouTube sources. Unknown addresses answer 404.
export interface WebRequest {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: unknown;
  cache: RequestCache | undefined;
  signal: AbortSignal | undefined;
}

export type WebAnswer = Response | Error | ((request: WebRequest) => Response | Promise<Response>);

export function fakeWeb(routes: Record<string, WebAnswer | WebAnswer[]> = {}) {
  const requests: WebRequest[] = [];
  const fetch = async (input: string | URL | Request, init: RequestInit = {}): Promise<Response> => {
    const request: WebRequest = {
      url: String(input),
      method: init.method ?? "GET",
      headers: { ...(init.headers as Record<string, string>) },
      body: typeof init.body === "string" ? JSON.parse(init.body) : init.body,
      cache: init.cache,
      signal: init.signal ?? undefined,
    };
    requests.push(request);
    let answer = routes[request.url];
    if (Array.isArray(answer)) answer = answer.length > 1 ? answer.shift()! : answer[0];
    if (!answer) return new Response("not here", { status: 404 });
    if (answer instanceof Error) throw answer;
    if (typeof answer === "function") return answer(request);
    return answer.clone();
  };
  return { fetch, requests, urls: () => requests.map((r) => r.url) };
}

export const text = (body: string, status = 200) => new Response(body, { status });
export const json = (value: unknown, status = 200) => new Response(JSON.stringify(value), { status });
