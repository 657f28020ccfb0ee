import { describe, expect, it } from "vitest";
import { JobViews } from "../../src/jobs/job_views";
import { attachKickBinding, type KickBindingDeps } from "../../src/kick/kick_binding";
import { kickBindingStore, kickJobLocalStore } from "../../src/kick/kick_storage";
import { memoryKeyValueStorage } from "../fakes";
import { localization } from "../i18n/helpers";
import { fakeKickController, kickRecord } from "./fake_kick";

describe("Kick local stores", () => {
  it("lists parsable entries of their own prefix and drops the broken ones", () => {
    const storage = memoryKeyValueStorage({
      "orlenta-varnet:job:kick-1": JSON.stringify(kickRecord("kick-1", "done")),
      "orlenta-varnet:job:kick-2": "{not json",
      "orlenta-varnet:job:kick-3": JSON.stringify({ jobId: 3 }),
      "orlenta-varnet:kick-binding:kick-1": JSON.stringify({
        siteJobId: "s",
        internalJobId: "kick-1",
        title: "KICK · 1",
      }),
      "orlenta-varnet:kick-binding:kick-4": JSON.stringify({ siteJobId: "s", internalJobId: "kick-4" }),
      "orlenta-varnet-locale": "en",
    });
    expect(
      kickJobLocalStore(storage)
        .loadAll()
        .map((r) => r.jobId),
    ).toEqual(["kick-1"]);
    expect(kickBindingStore(storage).loadAll()).toEqual([
      { siteJobId: "s", internalJobId: "kick-1", title: "KICK · 1" },
    ]);
    expect([...storage.items.keys()]).toEqual([
      "orlenta-varnet:job:kick-1",
      "orlenta-varnet:kick-binding:kick-1",
      "orlenta-varnet-locale",
    ]);
  });

  it("keeps one binding per controller job, the newest", () => {
    const store = kickBindingStore(memoryKeyValueStorage());
    store.save({ siteJobId: "old", internalJobId: "kick-1", title: "t" });
    store.save({ siteJobId: "new", internalJobId: "kick-1", title: "t" });
    expect(store.loadAll().map((b) => b.siteJobId)).toEqual(["new"]);
    store.remove("kick-1");
    expect(store.loadAll()).toEqual([]);
  });
});

describe("attachKickBinding", () => {
  function binding(controllerSetup: (kick: ReturnType<typeof fakeKickController>) => void = () => undefined) {
    const kick = fakeKickController();
    controllerSetup(kick);
    const published: string[] = [];
    const storage = memoryKeyValueStorage();
    const deps: KickBindingDeps = {
      controller: kick.controller,
      dispatchedJobs: new Map(),
      views: new JobViews(),
      bindings: kickBindingStore(storage),
      publishJobStatus: async (jobId, status, error, progress) =>
        void published.push(`${jobId} ${status} ${error ?? "-"} ${progress?.percent}`),
      i18n: localization().i18n,
      now: () => 7,
    };
    const bound = { siteJobId: "s1", internalJobId: "kick-v", title: "KICK · v" };
    deps.bindings.save(bound);
    return { kick, deps, published, storage, attach: () => attachKickBinding(deps, bound) };
  }

  it("shows a restored binding as resuming until the controller knows the job", () => {
    const { kick, deps, published, attach } = binding();
    attach();
    expect(deps.views.entries.get("s1")).toEqual({
      title: "KICK · v",
      status: "retomando",
      internalJobId: "kick-v",
      updatedAt: 7,
    });
    expect(published).toEqual([]);
    kick.set(kickRecord("kick-v", "syncing"));
    expect(published).toEqual(["s1 syncing - 98"]);
  });

  it("publishes the current state at once and ends with the final one, keeping the view", () => {
    const { kick, deps, published, storage, attach } = binding((k) =>
      k.records.set("kick-v", kickRecord("kick-v", "transcribing")),
    );
    attach();
    kick.set(kickRecord("kick-v", "error", { errorMessage: "Falha na transcrição: x", errorPhase: "transcription" }));
    kick.set(kickRecord("kick-v", "error", { errorMessage: "again" }));
    expect(published).toEqual(["s1 transcribing - 65", "s1 error Falha na transcrição: x 0"]);
    expect(kick.listenerCount()).toBe(0);
    expect(deps.dispatchedJobs.size).toBe(0);
    expect(storage.items.size).toBe(0);
    expect(deps.views.entries.has("s1")).toBe(true);
  });

  it.each([
    ["is cancelled", (kick: ReturnType<typeof fakeKickController>) => kick.remove("kick-v")],
    [
      "is handed over to a newer site job",
      (kick: ReturnType<typeof fakeKickController>) => kick.set(kickRecord("kick-v", "paused", { siteJobId: "s2" })),
    ],
  ])("removes the view and the binding without a publication when the controller job %s", (_case, change) => {
    const { kick, deps, published, storage, attach } = binding((k) =>
      k.records.set("kick-v", kickRecord("kick-v", "paused", { siteJobId: "s1" })),
    );
    attach();
    change(kick);
    expect(published).toEqual(["s1 paused - 0"]);
    expect(deps.views.entries.size).toBe(0);
    expect(deps.dispatchedJobs.size).toBe(0);
    expect(storage.items.size).toBe(0);
    expect(kick.listenerCount()).toBe(0);
  });

  it("leaves a site job alone that is dispatched to another controller job", () => {
    const { kick, deps, attach } = binding();
    deps.dispatchedJobs.set("s1", "kick-other");
    attach();
    expect(deps.views.entries.size).toBe(0);
    expect(kick.listenerCount()).toBe(0);
  });
});
