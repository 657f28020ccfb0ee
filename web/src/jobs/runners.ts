// The Twitch and YouTube runners of this build, made from the page's shared parts.
import { createFetchWithTimeout } from "../agent/timeouts";
import type { Invoke } from "../bridge/invoke";
import type { PageTranscription } from "../transcription/page_transcription";
import type { Translate } from "../transcription/types";
import type { DispatchDeps } from "./dispatch";
import { runTwitchJob } from "./twitch_runner";
import type { PublishJobStatus } from "./types";
import { runYoutubeJob } from "./youtube_runner";

export interface RunnerParts {
  transcription: PageTranscription;
  invoke: Invoke;
  fetch: typeof fetch;
  translate: Translate;
  publishJobStatus: PublishJobStatus;
}

export function createRunners(parts: RunnerParts): DispatchDeps["runners"] {
  const { transcription, translate, publishJobStatus } = parts;
  return {
    twitch: (command, signal) =>
      runTwitchJob(
        command,
        {
          createRuntime: transcription.createRuntime,
          publishJobStatus,
          translate,
          fetch: parts.fetch,
        },
        signal,
      ),
    youtube: (command, signal) =>
      runYoutubeJob(
        command,
        {
          createRuntime: transcription.createRuntime,
          nativeClient: transcription.nativeClient,
          createWindowExtractor: transcription.createWindowExtractor,
          publishJobStatus,
          translate,
          fetchWithTimeout: createFetchWithTimeout(parts.fetch),
          fetch: parts.fetch,
          log: (message) => console.log(message),
        },
        signal,
      ),
  };
}
