// The room left in the origin's store and the texts of a store short of it:
// a download makes room by removing the media of videos no unfinished job
// uses, and is refused before it starts only when what it needs still does
// not fit; a write the engine refused for room is named as such in every step.
import { BRIDGE_UNAVAILABLE, invoke, type Invoke } from "../bridge/invoke";
import { detailOf } from "./download_retry";
import { mediaUses } from "./media_uses";
import { joiningFiles } from "./file_joins";
import { chooseRemovals, mediaKeyOf, removeStoredVideos, storedVideos } from "./store_eviction";
import { Turns } from "./turns";

// What the store holds and may take, in bytes. The window's agent adds the disk's own figures: the room the store
// may still take of the disk's free room, and whether the engine's temporary copies of written files lie on that disk.
export interface StoreFigures {
  quota?: number;
  usage?: number;
  diskRoom?: number;
  copiesOnDisk?: boolean;
}

export type StorageEstimator = () => Promise<StoreFigures>;

// What a download will add to the store, and the temporary copy its join keeps beside it until the joined file is
// whole: as large as that file, counted on the disk but not in the store.
export interface RoomNeed {
  store: number;
  joinCopy: number;
}

// The engine's quota is checked on each write, so a write that does not fit fails with this name (WebKit and
// chromium alike); the message differs between engines.
const QUOTA_EXCEEDED = "QuotaExceededError";
// Marks a write refused for room in the job's text, whatever the engine's own message.
const QUOTA_DETAIL = "cota de armazenamento excedida";

const UNITS = ["bytes", "kB", "MB", "GB", "TB"] as const;

// The window's command that answers the store's room from the disk itself.
export const STORE_ROOM_COMMAND = "store_room";

const browserEstimate: StorageEstimator = () => globalThis.navigator.storage.estimate();

// The window's engine misstates the store in estimate() (a quota from a fixed disk size, a usage that counts each
// write as the whole file), so the window asks the agent; a plain page, without the bridge, asks the engine. A
// bridge that fails leaves the room unknown.
export function storeEstimate(call: Invoke = invoke, browser: StorageEstimator = browserEstimate): StorageEstimator {
  return async () => {
    let reply: unknown;
    try {
      reply = await call(STORE_ROOM_COMMAND);
    } catch (reason) {
      if (reason === BRIDGE_UNAVAILABLE) return browser();
      throw reason;
    }
    const { quota, usage, diskRoom, copiesOnDisk } = (reply ?? {}) as StoreFigures;
    return { quota, usage, diskRoom, copiesOnDisk };
  };
}

const defaultEstimate = storeEstimate();

// Whether the store refused the write for room.
export const isQuotaExceeded = (error: unknown) => error instanceof Error && error.name === QUOTA_EXCEEDED;

// The detail of a failed store operation, which says so when the store refused it for room.
export function storeFailureDetail(error: unknown, detail: (error: unknown) => string = detailOf): string {
  return isQuotaExceeded(error) ? `${QUOTA_DETAIL} (${detail(error)})` : detail(error);
}

interface KnownFigures {
  quota: number;
  usage: number;
  diskRoom: number;
  copiesOnDisk: boolean;
}

// The figures, or undefined where the engine does not say; a page without the disk's figures has only the quota.
async function figuresOf(estimate: StorageEstimator): Promise<KnownFigures | undefined> {
  try {
    const { quota, usage, diskRoom, copiesOnDisk } = await estimate();
    if (!Number.isFinite(quota) || !Number.isFinite(usage)) return undefined;
    return {
      quota: quota!,
      usage: usage!,
      diskRoom: Number.isFinite(diskRoom) ? diskRoom! : Infinity,
      copiesOnDisk: copiesOnDisk === true,
    };
  } catch {
    return undefined;
  }
}

const diskNeed = (need: RoomNeed, figures: KnownFigures) => need.store + (figures.copiesOnDisk ? need.joinCopy : 0);

// How much more room the download needs than the store's share and the disk leave it; 0 or less when it fits.
const shortfall = (need: RoomNeed, figures: KnownFigures) =>
  Math.max(need.store - (figures.quota - figures.usage), diskNeed(need, figures) - figures.diskRoom);

// Decimal units, as disks and file managers count them: "1,6 GB", "584 MB".
export function humanSize(bytes: number): string {
  let value = Math.max(0, bytes);
  let unit = 0;
  while (value >= 999.5 && unit < UNITS.length - 1) {
    value /= 1000;
    unit += 1;
  }
  const digits = value < 10 && unit > 0 ? 1 : 0;
  return `${value.toLocaleString("pt-BR", { maximumFractionDigits: digits, useGrouping: false })} ${UNITS[unit]}`;
}

const tooLarge = (needBytes: number, mostBytes: number) =>
  `Espaço insuficiente no armazenamento local: este vídeo precisa de cerca de ${humanSize(needBytes)}; ` +
  `o armazenamento local pode guardar no máximo ${humanSize(mostBytes)} neste disco.`;

const diskFull = (needBytes: number, roomBytes: number) =>
  `Espaço insuficiente no disco: o download precisa de cerca de ${humanSize(needBytes)} e o armazenamento local só ` +
  `pode usar mais ${humanSize(roomBytes)} do espaço livre do disco. Libere espaço no disco e tente novamente.`;

const heldByJobs = (needBytes: number, roomBytes: number) =>
  `Espaço insuficiente no armazenamento local: o download precisa de cerca de ${humanSize(needBytes)} e restam ` +
  `${humanSize(roomBytes)}; o resto está com jobs não concluídos. Conclua ou cancele os outros jobs e tente novamente.`;

// What would help, once nothing more can be removed: `held` bytes are other unfinished jobs', `own` this video's.
function refusal(need: RoomNeed, figures: KnownFigures, held: number, own: number): string {
  const video = need.store + own;
  const most = figures.quota - Math.max(0, figures.usage - held - own);
  if (video > most) return tooLarge(video, most);
  const disk = diskNeed(need, figures);
  if (disk > figures.diskRoom + held || held === 0) return diskFull(disk, figures.diskRoom);
  // The room this download's own bytes may take: the share's and the disk's, less the join's copy there.
  const storeRoom = figures.quota - figures.usage;
  return heldByJobs(need.store, Math.max(0, Math.min(storeRoom, figures.diskRoom - (disk - need.store))));
}

export interface RoomOptions {
  // The store prefix of the video that downloads: its media are this download's own.
  key: string;
  directory: () => Promise<FileSystemDirectoryHandle>;
  estimate?: StorageEstimator;
  log?: (line: string) => void;
}

// One room check at a time: two downloads must not both count the same removals.
const roomChecks = new Turns();

// Makes room for a download that needs `need`, removing the media of videos that no unfinished job uses, least
// recently used first; answers the refusal when it still does not fit, or undefined. An unknown need or room
// stops no job.
export function makeRoom(need: RoomNeed | undefined, options: RoomOptions): Promise<string | undefined> {
  return roomChecks.run("store", () => roomFor(need, options));
}

async function roomFor(need: RoomNeed | undefined, options: RoomOptions): Promise<string | undefined> {
  if (need === undefined || !Number.isFinite(need.store) || need.store <= 0) return undefined;
  const estimate = options.estimate ?? defaultEstimate;
  const before = await figuresOf(estimate);
  if (!before) return undefined;
  const short = shortfall(need, before);
  if (short <= 0) return undefined;
  const directory = await options.directory();
  const videos = await storedVideos(directory);
  const uses = mediaUses();
  const own = videos.find((video) => video.key === options.key)?.bytes ?? 0;
  // A join under way reads and writes its video's files whoever asked for it.
  const joining = new Set([...joiningFiles()].map(mediaKeyOf));
  const { removals, heldBytes } = chooseRemovals(videos, uses, (key) => key === options.key || joining.has(key), short);
  let figures = before;
  if (removals.length > 0) {
    await removeStoredVideos(directory, removals, options.log ?? console.info, humanSize);
    const after = await figuresOf(estimate);
    if (!after) return undefined;
    figures = after;
    if (shortfall(need, figures) <= 0) return undefined;
  }
  return refusal(need, figures, heldBytes - own, own);
}
