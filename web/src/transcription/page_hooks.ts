// One set of page-wide failure hooks shared by every runtime: a runtime
// joins while a browser-path job of it runs and leaves at the job's end, so
// the hooks never pile up and never keep a finished runtime alive.
import { failureMessage } from "./failure";

export interface HookScope {
  onerror: ((...args: unknown[]) => unknown) | null;
  addEventListener(type: "unhandledrejection", listener: (event: { reason?: unknown }) => void): void;
  removeEventListener(type: "unhandledrejection", listener: (event: { reason?: unknown }) => void): void;
}

export type PageFailure = (cause: string) => void;

export interface PageHooks {
  join(fail: PageFailure): () => void;
}

export function onerrorText(args: unknown[]): string {
  if (typeof args[0] === "string") return args[0];
  if (args[4] !== undefined && args[4] !== null) return failureMessage(args[4]);
  return "onerror sem mensagem";
}

export function createPageHooks(scope: () => HookScope | undefined): PageHooks {
  const members = new Set<PageFailure>();
  let installed: { scope: HookScope; previous: HookScope["onerror"] } | undefined;

  const failAll = (cause: string) => {
    for (const fail of [...members]) fail(cause);
  };
  const onRejection = (event: { reason?: unknown }) => {
    const { reason } = event;
    const text = reason === undefined || reason === null ? "rejeição sem reason" : failureMessage(reason);
    failAll(`erro global na página (unhandledrejection): ${text}`);
  };
  const onError = (...args: unknown[]) => failAll(`erro global na página (self.onerror): ${onerrorText(args)}`);

  function install(): void {
    const target = scope();
    if (!target || typeof target.addEventListener !== "function") return;
    installed = { scope: target, previous: target.onerror };
    target.onerror = onError;
    target.addEventListener("unhandledrejection", onRejection);
  }

  function uninstall(): void {
    if (!installed) return;
    if (installed.scope.onerror === onError) installed.scope.onerror = installed.previous;
    installed.scope.removeEventListener("unhandledrejection", onRejection);
    installed = undefined;
  }

  return {
    join(fail) {
      const member: PageFailure = (cause) => fail(cause);
      members.add(member);
      if (members.size === 1) install();
      return () => {
        if (members.delete(member) && members.size === 0) uninstall();
      };
    },
  };
}

export const pageHooks: PageHooks = createPageHooks(() => globalThis as unknown as HookScope);
