// The Twitch and YouTube runners of this build, made from the page's shared
// parts. None exists yet, so jobs of both platforms end as not available.
import type { Invoke } from "../bridge/invoke";
import type { PageTranscription } from "../transcription/page_transcription";
import type { Translate } from "../transcription/types";
import type { DispatchDeps } from "./dispatch";
import type { PublishJobStatus } from "./types";

export interface RunnerParts {
  transcription: PageTranscription;
  invoke: Invoke;
  fetch: typeof fetch;
  translate: Translate;
  publishJobStatus: PublishJobStatus;
}

export function createRunners(parts: RunnerParts): DispatchDeps["runners"] {
  void parts;
  return {};
}
