// The page's WebGPU test: an adapter must really be obtainable, since a
// `gpu` member alone is present in views that have none (WebKitGTK under Xvfb).
interface GpuLike {
  requestAdapter?: () => Promise<unknown>;
}

export async function isWebGpuUsable(nav: unknown = globalThis.navigator): Promise<boolean> {
  const gpu = (nav as { gpu?: GpuLike | null } | undefined)?.gpu;
  if (gpu == null) return false;
  if (typeof gpu.requestAdapter !== "function") return true;
  try {
    return (await gpu.requestAdapter()) != null;
  } catch {
    return false;
  }
}
