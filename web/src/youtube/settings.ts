// Every remote address of the YouTube road in one object, so a test build
// can point them at fakes on loopback.

export interface YoutubeSettings {
  webOrigin: string;
  mobileOrigin: string;
  embedOrigin: string;
  // The platform's public web-client key, the same for every visitor of its pages.
  playerApiKey: string;
  // Empty while no service is chosen: the source then answers nothing without a request.
  freeTranscriptOrigin: string;
  pipedInstances: readonly string[];
  // Adaptive audio is fetched from this domain and its sub-domains, and from `audioOrigins`.
  mediaCdnDomain: string;
  audioOrigins: readonly string[];
  // Caption addresses named by third parties may point at loopback (test fakes); never in the product.
  allowLoopbackCaptionHosts: boolean;
}

export const PRODUCT_YOUTUBE_SETTINGS: YoutubeSettings = {
  webOrigin: "https://www.youtube.com",
  mobileOrigin: "https://m.youtube.com",
  embedOrigin: "https://www.youtube-nocookie.com",
  playerApiKey: "AIzaSyAO_FJ2SlqU8Q4STEHLGCilw_Y9_11qcW8",
  freeTranscriptOrigin: "",
  pipedInstances: ["https://pipedapi.kavin.rocks", "https://pipedapi.adminforge.de"],
  mediaCdnDomain: "googlevideo.com",
  audioOrigins: [],
  allowLoopbackCaptionHosts: false,
};

declare const __VARNET_TEST_YOUTUBE_SETTINGS__: Partial<YoutubeSettings> | undefined;

// A test build names its fakes at build time; the product build has no such name.
export function youtubeSettings(): YoutubeSettings {
  const overrides = typeof __VARNET_TEST_YOUTUBE_SETTINGS__ === "object" ? __VARNET_TEST_YOUTUBE_SETTINGS__ : {};
  return { ...PRODUCT_YOUTUBE_SETTINGS, ...overrides };
}

// "Name" of a CDN domain for messages: its label before the top-level domain.
export const cdnName = (domain: string) => domain.split(".").slice(-2, -1)[0] ?? domain;
