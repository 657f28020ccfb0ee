// A media file of the page's origin-private store that transcription works
// on, the access to its bytes, and the rule that makes a text a safe file name.

export interface LocalSource {
  kind: "local-file";
  handle?: FileSystemFileHandle;
  file?: File;
  name: string;
  sizeBytes: number;
  lastModified: number;
  fingerprint: string;
}

export function safeFileName(text: string): string {
  return text.replace(/[^A-Za-z0-9._-]/g, "_");
}

const isLocalSource = (value: unknown): value is LocalSource =>
  typeof value === "object" && value !== null && (value as LocalSource).kind === "local-file";

const isFileHandle = (value: unknown): value is FileSystemFileHandle =>
  typeof value === "object" && value !== null && typeof (value as FileSystemFileHandle).getFile === "function";

export async function openLocalFile(source: LocalSource | FileSystemFileHandle | File): Promise<File> {
  let file: File | undefined;
  let label: string;
  if (isLocalSource(source)) {
    label = source.name;
    file = source.file ?? (await source.handle?.getFile());
  } else if (isFileHandle(source)) {
    label = "handle de arquivo";
    file = await source.getFile();
  } else {
    label = source?.name ?? "";
    file = source;
  }
  if (!file) throw new Error(`Fonte local "${label}" não tem arquivo nem handle de arquivo.`);
  if (file.size === 0) throw new Error(`Arquivo local vazio (0 bytes): "${file.name || label}".`);
  return file;
}
