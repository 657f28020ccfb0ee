// The worker's own store of model files in IndexedDB, which the speech
// library uses in place of the browser's HTTP cache, so later jobs load the
// model without the network.

export const MODEL_CACHE_DB = "orlenta-model-cache";
export const MODEL_CACHE_VERSION = 1;
export const MODEL_CACHE_STORE = "modelFiles";

interface CachedFile {
  url: string;
  body: Blob;
  status: number;
  statusText: string;
  headers: [string, string][];
}

export interface ModelFileCache {
  match(request: string | Request): Promise<Response | undefined>;
  put(request: string | Request, response: Response): Promise<void>;
}

function open(factory: IDBFactory | undefined): Promise<IDBDatabase> {
  if (!factory) return Promise.reject(new Error("IndexedDB não está disponível neste ambiente."));
  return new Promise((resolve, reject) => {
    const request = factory.open(MODEL_CACHE_DB, MODEL_CACHE_VERSION);
    request.onupgradeneeded = () => {
      if (!request.result.objectStoreNames.contains(MODEL_CACHE_STORE)) {
        request.result.createObjectStore(MODEL_CACHE_STORE, { keyPath: "url" });
      }
    };
    request.onblocked = () => reject(new Error("Abertura do IndexedDB (model cache) bloqueada por outra aba."));
    request.onerror = () => reject(request.error);
    request.onsuccess = () => resolve(request.result);
  });
}

const keyOf = (request: string | Request) => (typeof request === "string" ? request : request.url);

export function createModelFileCache(
  factory: () => IDBFactory | undefined = () => globalThis.indexedDB,
): ModelFileCache {
  let database: Promise<IDBDatabase> | undefined;
  // Opened once; a failed opening stays failed for the life of the worker.
  const db = () => (database ??= open(factory()));

  return {
    async match(request) {
      const store = (await db()).transaction(MODEL_CACHE_STORE, "readonly").objectStore(MODEL_CACHE_STORE);
      const record = await new Promise<CachedFile | undefined>((resolve, reject) => {
        const read = store.get(keyOf(request));
        read.onsuccess = () => resolve(read.result as CachedFile | undefined);
        read.onerror = () => reject(read.error);
      });
      if (!record) return undefined;
      return new Response(record.body, {
        status: record.status,
        statusText: record.statusText,
        headers: record.headers,
      });
    },
    async put(request, response) {
      const record: CachedFile = {
        url: keyOf(request),
        body: await response.blob(),
        status: response.status,
        statusText: response.statusText,
        headers: [...response.headers.entries()],
      };
      const transaction = (await db()).transaction(MODEL_CACHE_STORE, "readwrite");
      await new Promise<void>((resolve, reject) => {
        transaction.oncomplete = () => resolve();
        transaction.onerror = () => reject(transaction.error);
        transaction.onabort = () => reject(transaction.error ?? new Error("Transação abortada."));
        transaction.objectStore(MODEL_CACHE_STORE).put(record);
      });
    },
  };
}
