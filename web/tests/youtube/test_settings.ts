// The YouTube hosts of the unit tests: names that resolve nowhere, answered by each test's fake fetch.
import { PRODUCT_YOUTUBE_SETTINGS, type YoutubeSettings } from "../../src/youtube/settings";

export const testSettings: YoutubeSettings = {
  ...PRODUCT_YOUTUBE_SETTINGS,
  webOrigin: "https://web.test",
  mobileOrigin: "https://m.web.test",
  embedOrigin: "https://embed.test",
  playerApiKey: "k".repeat(39),
  freeTranscriptOrigin: "https://free.test",
  pipedInstances: ["https://piped-a.test", "https://piped-b.test/"],
  mediaCdnDomain: "cdn.test",
};
