// Run by hand (not a test): node bench/kick_download_bench.mjs [MiB]
// Prints, in one run, a Kick VOD of 1 GiB (512 segments of 2 MiB by default)
// downloaded by the page's Kick downloader (headless Debian chromium, eight
// requests in flight, each segment hashed and written to the origin-private
// store) against curl fetching the same segments from the same https server
// on loopback into files, eight at a time; and the download followed by the
// join of its segments into one file against curl fetching the same bytes
// into one file. Beside them, the page's bare fetch of the same segments
// (eight at a time, each read whole and dropped) shows what the downloader
// adds to the page's own transfer. Each figure is the median of three runs
// after one warm-up; the store is emptied before every page run.
import { spawn, spawnSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import {
  closeSync,
  mkdtempSync,
  openSync,
  readdirSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { createServer } from "node:https";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

const root = resolve(import.meta.dirname, "..");
const web = join(root, "web");
const SEGMENT_BYTES = 2 * 1024 * 1024;
const SEGMENTS = Math.max(8, Math.round(Number(process.argv[2] ?? 1024) / 2));
const RUNS = 3;

const fromWeb = createRequire(join(web, "package.json"));
const {
  build,
  createServer: createViteServer,
  preview,
} = await import(fromWeb.resolve("vite"));

const median = (values) =>
  [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
async function timed(prepare, run) {
  const times = [];
  for (let i = 0; i <= RUNS; i += 1) {
    await prepare();
    const start = performance.now();
    await run();
    if (i > 0) times.push(performance.now() - start);
  }
  return median(times);
}

const work = mkdtempSync(join(tmpdir(), "varnet-kick-bench-"));
const vite = await createViteServer({
  root: web,
  logLevel: "silent",
  server: { middlewareMode: true },
});
const { selfSignedCertificate } = await vite.ssrLoadModule(
  join(web, "tests/e2e/kick_hls_server.ts"),
);
await vite.close();

// One random segment served under every index: only the transfer and the storage are measured.
const segment = randomBytes(SEGMENT_BYTES);
const playlist = ["#EXTM3U", "#EXT-X-TARGETDURATION:10"];
for (let i = 0; i < SEGMENTS; i += 1) playlist.push("#EXTINF:10,", `${i}.ts`);
playlist.push("#EXT-X-ENDLIST");
const master =
  "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=160000,RESOLUTION=284x160\n160p/playlist.m3u8\n";
let finishPage;
const pageDone = new Promise((done) => (finishPage = done));
const server = createServer(
  selfSignedCertificate(work),
  (request, response) => {
    const path = new URL(request.url, "https://127.0.0.1").pathname;
    const headers = { "Access-Control-Allow-Origin": "*" };
    if (path === "/result") {
      let body = "";
      request.on("data", (chunk) => (body += chunk));
      request.on("end", () => finishPage(JSON.parse(body)));
      return response.writeHead(204, headers).end();
    }
    if (path === "/master.m3u8")
      return response.writeHead(200, headers).end(master);
    if (path === "/160p/playlist.m3u8")
      return response.writeHead(200, headers).end(playlist.join("\n"));
    if (/^\/160p\/\d+\.ts$/.test(path)) {
      return response
        .writeHead(200, { ...headers, "Content-Length": SEGMENT_BYTES })
        .end(segment);
    }
    response.writeHead(404, headers).end();
  },
);
await new Promise((done) => server.listen(0, "127.0.0.1", done));
const host = `127.0.0.1:${server.address().port}`;

// The benchmark page, built with the interface's own configuration; chromium runs it without a driver,
// so no instrumentation sits between the page and its requests.
const siteDir = join(work, "site");
await build({
  root,
  configFile: join(web, "vite.config.ts"),
  logLevel: "warn",
  build: {
    outDir: siteDir,
    emptyOutDir: true,
    rollupOptions: { input: [join(root, "bench/kick_download/page.html")] },
  },
});
const site = await preview({
  root,
  logLevel: "silent",
  build: { outDir: siteDir },
  preview: { host: "127.0.0.1", port: 0 },
});
const pagePath = readdirSync(siteDir, { recursive: true }).find((name) =>
  name.endsWith("page.html"),
);
const pageUrl = `${new URL(pagePath, site.resolvedUrls.local[0]).href}#${encodeURIComponent(JSON.stringify({ host, runs: RUNS, segments: SEGMENTS }))}`;
const browser = spawn(
  "/usr/bin/chromium",
  [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--ignore-certificate-errors",
    "--disable-background-networking",
    "--disable-component-update",
    "--no-first-run",
    `--user-data-dir=${join(work, "profile")}`,
    pageUrl,
  ],
  { stdio: "ignore" },
);
const pageResult = await pageDone;
browser.kill();
if (pageResult.error)
  throw new Error(`page download failed: ${pageResult.error}`);

const curlDir = join(work, "curl");
const config = join(work, "curl.config");
writeFileSync(
  config,
  Array.from(
    { length: SEGMENTS },
    (_, i) =>
      `url = "https://${host}/160p/${i}.ts"\noutput = "${curlDir}/${i}.ts"\n`,
  ).join(""),
);
// The same segments in index order, one after the other into one file (output to stdout, sent to the file).
const joinedConfig = join(work, "curl-joined.config");
writeFileSync(
  joinedConfig,
  Array.from(
    { length: SEGMENTS },
    (_, i) => `url = "https://${host}/160p/${i}.ts"\n`,
  ).join(""),
);
const joinedFile = join(work, "joined.ts");
const curlPrepare = async () => {
  rmSync(curlDir, { recursive: true, force: true });
  rmSync(joinedFile, { force: true });
};
// Run asynchronously: the https server shares this process's event loop.
const curl = (args, stdout = "ignore") =>
  new Promise((done, fail) => {
    const child = spawn("curl", ["-sSfk", "--no-progress-meter", ...args], {
      stdio: ["ignore", stdout, "inherit"],
    });
    child.on("exit", (code) =>
      code === 0 ? done() : fail(new Error(`curl exited with ${code}`)),
    );
  });
const curlRun = () =>
  curl(["--create-dirs", "--parallel", "--parallel-max", "8", "-K", config]);
const curlJoinedRun = async () => {
  const file = openSync(joinedFile, "w");
  try {
    await curl(["-K", joinedConfig], file);
  } finally {
    closeSync(file);
  }
};

try {
  const bareMs = median(pageResult.bareTimes);
  const pageMs = median(pageResult.times);
  const pageJoinedMs = median(pageResult.joinedTimes);
  const curlMs = await timed(curlPrepare, curlRun);
  const curlJoinedMs = await timed(curlPrepare, curlJoinedRun);
  const mib = (SEGMENTS * SEGMENT_BYTES) / 2 ** 20;
  const rate = (ms) =>
    `${ms.toFixed(0)} ms (${(mib / (ms / 1000)).toFixed(0)} MiB/s)`;
  console.log(
    `Kick VOD of ${mib} MiB in ${SEGMENTS} segments over https on loopback, eight at a time:`,
  );
  console.log(
    `  page downloader into the origin-private store: ${rate(pageMs)}`,
  );
  console.log(
    `  page's bare fetch, nothing kept:               ${rate(bareMs)}`,
  );
  console.log(
    `  curl into files:                               ${rate(curlMs)}`,
  );
  console.log(
    `  page download and join into one file:         ${rate(pageJoinedMs)}`,
  );
  console.log(
    `  curl into one file:                            ${rate(curlJoinedMs)}`,
  );
  console.log(
    `  ratio page / curl, download:        ${(pageMs / curlMs).toFixed(2)} (target at most 2.50)`,
  );
  console.log(
    `  ratio page / curl, download + join: ${(pageJoinedMs / curlJoinedMs).toFixed(2)} (target at most 3.50)`,
  );
  console.log(
    `  ratio page / page's bare fetch:      ${(pageMs / bareMs).toFixed(2)}`,
  );
  console.log(
    `  ratio page's bare fetch / curl:      ${(bareMs / curlMs).toFixed(2)}`,
  );
  console.log(
    `  spread of the page's runs (ms): download ${pageResult.times.map((t) => t.toFixed(0)).join(", ")}; with join ${pageResult.joinedTimes.map((t) => t.toFixed(0)).join(", ")}`,
  );
} finally {
  await site.close();
  server.close();
  spawnSync("rm", ["-rf", work]);
}
