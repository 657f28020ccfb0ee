// The page's shared transcription parts, made once by the main script: one
// native engine client for the whole window, and the factory of transcription
// runtimes (one per Twitch or YouTube job, one per Kick transcription pass)
// whose native hooks are that client's. The window extractor travels with
// them so that a runner cuts windows with the page's own ffmpeg.wasm.
import type { Invoke } from "../bridge/invoke";
import { createWindowExtractor } from "../media/window_extractor";
import { createNativeWhisperClient, type NativeWhisperClient } from "./native_client";
import { TranscriptionRuntime } from "./runtime";
import type { Translate } from "./types";

export interface PageTranscription {
  nativeClient: NativeWhisperClient;
  createRuntime: () => TranscriptionRuntime;
  createWindowExtractor: typeof createWindowExtractor;
}

export interface PageTranscriptionDeps {
  // The framework's command call itself: installing the engine may take minutes, so no time limit.
  invoke: Invoke;
  fetch: typeof fetch | undefined;
  translate: Translate;
}

export function createPageTranscription(deps: PageTranscriptionDeps): PageTranscription {
  const nativeClient = createNativeWhisperClient(deps.invoke, deps.fetch, { translate: deps.translate });
  const createRuntime = () =>
    new TranscriptionRuntime({
      nativeTranscriber: nativeClient.transcribe,
      detectNative: nativeClient.detect,
      nativeDevice: nativeClient.device,
    });
  return { nativeClient, createRuntime, createWindowExtractor };
}
