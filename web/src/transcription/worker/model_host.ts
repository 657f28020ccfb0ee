// Where the speech library fetches model files: its own default hub, except in
// a test build, which names a hub on loopback at build time.
declare const __VARNET_TEST_MODEL_HOST__: string | undefined;

export function testModelHost(): string | undefined {
  // typeof: the product build defines nothing, and a bare name would throw there.
  return typeof __VARNET_TEST_MODEL_HOST__ === "string" ? __VARNET_TEST_MODEL_HOST__ : undefined;
}
