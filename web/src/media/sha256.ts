// The SHA-256 of bytes or of a text's UTF-8, in lowercase hex, from the web view's own WebCrypto. The digest
// takes its copy of the bytes when it is called, so they may be written or moved while it runs.
export async function sha256Hex(data: Uint8Array | string): Promise<string> {
  const bytes = typeof data === "string" ? new TextEncoder().encode(data) : data;
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes as Uint8Array<ArrayBuffer>));
  return Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
}
