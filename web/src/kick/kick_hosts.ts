// Where Kick serves its playlists and segments. The download reads playlists
// only over https from the Kick stream host or a host of its delivery network,
// so that the segment-origin check, which trusts the rendition's own origin,
// cannot be steered elsewhere by the job's addresses.

export interface KickHosts {
  streamHost: string;
  cdnSuffix: string;
}

export const KICK_HOSTS: KickHosts = { streamHost: "stream.kick.com", cdnSuffix: ".cloudfront.net" };

export const kickStreamOrigin = (hosts: KickHosts) => `https://${hosts.streamHost}`;

export function isKickPlaylistUrl(url: string, hosts: KickHosts = KICK_HOSTS): boolean {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  if (parsed.protocol !== "https:" || parsed.username || parsed.password) return false;
  const host = parsed.host.toLowerCase();
  const suffix = hosts.cdnSuffix.toLowerCase();
  return (
    host === hosts.streamHost.toLowerCase() || (suffix !== "" && host.endsWith(suffix) && host.length > suffix.length)
  );
}
