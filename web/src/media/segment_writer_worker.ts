// The worker of a segment writer: it answers each request of the page by
// writing the bytes into the origin-private store's root while it hashes them.
import { answerWrite, type WriteAnswer, type WriteRequest } from "./segment_writer";

interface WorkerScope {
  onmessage: ((event: MessageEvent<WriteRequest>) => void) | null;
  postMessage(message: WriteAnswer): void;
}
const scope = self as unknown as WorkerScope;
let root: Promise<FileSystemDirectoryHandle> | undefined;
const folder = () => (root ??= navigator.storage.getDirectory());

scope.onmessage = ({ data }) => void answerWrite(folder, data).then((answer) => scope.postMessage(answer));
