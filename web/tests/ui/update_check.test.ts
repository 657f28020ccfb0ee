import { describe, expect, it } from "vitest";
import { TimeoutError } from "../../src/agent/timeouts";
import { APP_VERSION, UPDATE_MANIFEST_URL, checkForUpdate, isNewerVersion } from "../../src/ui/update_check";

describe("isNewerVersion", () => {
  const cases: [string, boolean][] = [
    ["0.1.22", true],
    ["0.2.0", true],
    ["1..0", true],
    ["0.1.21", false],
    ["0.1.20", false],
    ["0.0.99", false],
    ["0.1.21.1", false],
    ["0.1", false],
    ["v0.2.0", false],
    ["0.-1.30", false],
    ["0.1.x", false],
    ["", false],
  ];
  it.each(cases)("%s against the window's version: %s", (candidate, newer) => {
    expect(isNewerVersion(candidate, APP_VERSION)).toBe(newer);
  });
});

describe("checkForUpdate", () => {
  const manifest =
    (body: unknown, status = 200) =>
    async () =>
      new Response(typeof body === "string" ? body : JSON.stringify(body), { status });
  const url = "https://example.com/setup-0.2.0.exe";

  it("offers the installer of a newer version only", async () => {
    const asked: string[] = [];
    const offered = await checkForUpdate(async (target, init, limitMs) => {
      asked.push(`${target} ${JSON.stringify(init?.headers)} ${limitMs}`);
      return manifest({ version: "0.2.0", downloadUrl: url })();
    });
    expect(offered).toBe(url);
    expect(asked).toEqual([`${UPDATE_MANIFEST_URL} {"Accept":"application/json"} 5000`]);
  });

  it.each([
    ["the same version", manifest({ version: APP_VERSION, downloadUrl: url })],
    ["no download URL", manifest({ version: "0.2.0" })],
    ["a failed answer", manifest({ version: "0.2.0", downloadUrl: url }, 404)],
    ["an answer that is not JSON", manifest("<html>")],
    ["no answer in time", async () => Promise.reject(new TimeoutError("late"))],
  ])("offers nothing for %s", async (_, fetchManifest) => {
    expect(await checkForUpdate(fetchManifest)).toBeUndefined();
  });
});
