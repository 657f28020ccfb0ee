// The page's one Kick controller and its start: the controller with the
// page's record store, local source and runtimes, then, once its stored jobs
// are restored, every stored site binding attached again.
import type { PageTranscription } from "../transcription/page_transcription";
import { attachKickBinding, type KickBindingDeps } from "./kick_binding";
import { KickController } from "./kick_controller";
import { KickLocalSource } from "./kick_local_source";
import { kickJobLocalStore, type KeyValueStorage } from "./kick_storage";

export const KICK_ENGINE_REVISION = "whisper-cpp-large-v3-turbo-q8-speech-guard-v2";

export function createKickController(
  transcription: PageTranscription,
  storage: KeyValueStorage | undefined,
  logError: (message: string, error: unknown) => void,
): KickController | null {
  try {
    if (!storage) throw new Error("localStorage indisponível");
    return new KickController({
      store: kickJobLocalStore(storage),
      sourceRegistry: { kick: new KickLocalSource(undefined, transcription.createWindowExtractor) },
      runtimeFactory: transcription.createRuntime,
      transcriptionEngineRevision: KICK_ENGINE_REVISION,
    });
  } catch (error) {
    logError("[varnet] Kick controller unavailable; YouTube remains enabled", error);
    return null;
  }
}

export async function restoreKickJobs(deps: KickBindingDeps): Promise<void> {
  if (!deps.controller) return;
  await deps.controller.restore();
  for (const binding of deps.bindings.loadAll()) attachKickBinding(deps, binding);
}
