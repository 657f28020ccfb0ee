// Captions from the video platform itself: its four pages, then its player
// API under five client identities. Each answers WebVTT or nothing.
import { youtubeSettings, type YoutubeSettings } from "../settings";
import { isOk, type CaptionFetch } from "./fetching";
import { ACCEPT_LANGUAGE, fetchFirstTrack, tracksFromList, tracksInPage } from "./tracks";

export const PAGE_USER_AGENT =
  "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0 Safari/537.36";
export const PAGE_TRACK_USER_AGENT = "Orlenta/1.0 (+public-youtube-captions)";

export interface PlayerClientProfile {
  clientName: string;
  clientVersion: string;
  userAgent: string;
  context?: Record<string, string>;
}

export const playerClientProfiles: readonly PlayerClientProfile[] = [
  {
    clientName: "ANDROID",
    clientVersion: "20.10.38",
    userAgent: "com.google.android.youtube/20.10.38 (Linux; U; Android 14)",
  },
  {
    clientName: "WEB_EMBEDDED_PLAYER",
    clientVersion: "1.20260908.01.00",
    userAgent: "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/126.0 Safari/537.36",
  },
  {
    clientName: "TVHTML5",
    clientVersion: "7.20260908.18.00",
    userAgent: "Mozilla/5.0 (ChromiumStylePlatform) Cobalt/Version",
  },
  {
    clientName: "IOS",
    clientVersion: "20.10.4",
    userAgent: "com.google.ios.youtube/20.10.4 (iPhone16,2; U; CPU iOS 18_5 like Mac OS X)",
    context: { deviceMake: "Apple", deviceModel: "iPhone16,2" },
  },
  {
    clientName: "ANDROID_VR",
    clientVersion: "1.60.19",
    userAgent: "com.google.android.apps.youtube.vr.oculus/1.60.19 (Linux; U; Android 12; Quest 2)",
  },
];

export const playerContext = (profile: PlayerClientProfile) => ({
  clientName: profile.clientName,
  clientVersion: profile.clientVersion,
  ...profile.context,
  hl: "pt-BR",
  gl: "BR",
});

export function captionPages(videoId: string, settings: YoutubeSettings): string[] {
  const id = encodeURIComponent(videoId);
  return [
    `${settings.webOrigin}/watch?v=${id}`,
    `${settings.webOrigin}/embed/${id}`,
    `${settings.embedOrigin}/embed/${id}`,
    `${settings.mobileOrigin}/watch?v=${id}`,
  ];
}

async function pageText(url: string, fetchFn: CaptionFetch): Promise<string | undefined> {
  try {
    const response = await fetchFn(url, {
      headers: {
        accept: "text/html,application/xhtml+xml",
        "user-agent": PAGE_USER_AGENT,
        "accept-language": ACCEPT_LANGUAGE,
      },
    });
    return isOk(response) ? await response.text() : undefined;
  } catch {
    return undefined;
  }
}

export async function fetchPlayerApiCaptions(
  videoId: string,
  fetchFn: CaptionFetch,
  settings: YoutubeSettings = youtubeSettings(),
): Promise<string | undefined> {
  const url = new URL("/youtubei/v1/player", settings.webOrigin);
  url.searchParams.set("prettyPrint", "false");
  url.searchParams.set("key", settings.playerApiKey);
  for (const profile of playerClientProfiles) {
    let tracks;
    try {
      const response = await fetchFn(url.href, {
        method: "POST",
        headers: {
          "content-type": "application/json",
          origin: new URL(settings.webOrigin).origin,
          "user-agent": profile.userAgent,
        },
        body: JSON.stringify({ context: { client: playerContext(profile) }, videoId }),
      });
      if (!isOk(response)) continue;
      const answer = (await response.json()) as {
        captions?: { playerCaptionsTracklistRenderer?: { captionTracks?: unknown } };
      };
      tracks = tracksFromList(answer?.captions?.playerCaptionsTracklistRenderer?.captionTracks);
    } catch {
      continue;
    }
    const vtt = await fetchFirstTrack(tracks, fetchFn, profile.userAgent, settings.allowLoopbackCaptionHosts);
    if (vtt) return vtt;
  }
  return undefined;
}

export async function fetchPageCaptions(
  videoId: string,
  fetchFn: CaptionFetch,
  settings: YoutubeSettings = youtubeSettings(),
): Promise<string | undefined> {
  for (const url of captionPages(videoId, settings)) {
    const page = await pageText(url, fetchFn);
    if (page === undefined) continue;
    const tracks = tracksInPage(page);
    const vtt = await fetchFirstTrack(tracks, fetchFn, PAGE_TRACK_USER_AGENT, settings.allowLoopbackCaptionHosts);
    if (vtt) return vtt;
  }
  return fetchPlayerApiCaptions(videoId, fetchFn, settings);
}
