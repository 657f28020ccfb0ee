// Where Kick serves its playlists and segments. The download reads playlists
// only from the Kick stream origin (https) or over https from a host of its
// delivery network, so that the segment-origin check, which trusts the
// rendition's own origin, cannot be steered elsewhere by the job's addresses.
// The stream origin is the one setting that tests point at a loopback server.

export interface KickHosts {
  streamOrigin: string;
  cdnSuffix: string;
}

export const KICK_HOSTS: KickHosts = { streamOrigin: "https://stream.kick.com", cdnSuffix: ".cloudfront.net" };

export function isKickPlaylistUrl(url: string, hosts: KickHosts = KICK_HOSTS): boolean {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  if (parsed.username || parsed.password) return false;
  if (parsed.origin === hosts.streamOrigin) return true;
  const suffix = hosts.cdnSuffix.toLowerCase();
  const host = parsed.host.toLowerCase();
  return parsed.protocol === "https:" && suffix !== "" && host.endsWith(suffix) && host.length > suffix.length;
}
