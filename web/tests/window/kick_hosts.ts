// Test build only: stands in for the Kick hosts module of the product page,
// so that the window's Kick download reads a VOD from the test's loopback
// server, whose origin the build is given.
import { KICK_HOSTS as PRODUCT_HOSTS, type KickHosts } from "../../src/kick/kick_hosts";

export { isKickPlaylistUrl, type KickHosts } from "../../src/kick/kick_hosts";

declare const __VARNET_TEST_KICK_ORIGIN__: string;

export const KICK_HOSTS: KickHosts = {
  ...PRODUCT_HOSTS,
  streamOrigin: __VARNET_TEST_KICK_ORIGIN__ || PRODUCT_HOSTS.streamOrigin,
};
