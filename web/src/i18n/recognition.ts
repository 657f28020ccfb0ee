// Recognises the agent's and the other modules' texts so the window can show
// them in the current language. The agent's sentences are matched exactly as
// it writes them: a reworded sentence on either side is no longer recognised.
import { LOCALES, catalogs, type MessageDescriptor, type MessageKey } from "./catalogs";

export type CatalogTextIndex = ReadonlyMap<string, MessageKey>;

export function buildCatalogTextIndex(): CatalogTextIndex {
  const index = new Map<string, MessageKey>();
  for (const locale of LOCALES) {
    for (const [group, messages] of Object.entries(catalogs[locale])) {
      for (const [name, text] of Object.entries(messages as Record<string, string>)) {
        if (!text.includes("{") && !index.has(text)) index.set(text, `${group}.${name}` as MessageKey);
      }
    }
  }
  return index;
}

const exactTexts: ReadonlyMap<string, MessageKey> = new Map([
  ["A fonte local não informou uma duração válida para transcrição.", "errors.localDuration"],
  ["Informe uma fonte local ou um extrator de janelas para transcrição.", "errors.localSource"],
  ["Tamanho de janela de transcrição inválido.", "errors.windowSize"],
  ["Transcrição local cancelada.", "errors.cancelled"],
  ["Janela de áudio Twitch inválida.", "errors.audioWindow"],
  ["O Varnet retornou áudio Twitch vazio.", "errors.emptyAudio"],
  ["Whisper nativo indisponível. Clique para instalar ou ver o erro detalhado.", "native.unavailable"],
  ["Backend nativo indisponível.", "native.backendUnavailable"],
  ["O Varnet não expôs o endpoint do whisper.cpp; reinstale o motor nativo no aplicativo.", "native.endpointMissing"],
  ["Não foi possível instalar o motor nativo.", "native.installFailed"],
  ["Resposta de transcrição grande demais.", "native.responseTooLarge"],
  ["O áudio do corte precisa ser um WAV válido.", "native.invalidAudio"],
  ["O YouTube não informou a duração do VOD.", "errors.youtubeDuration"],
  ["A Twitch não informou uma duração válida para a VOD.", "errors.twitchDuration"],
  ["A VOD Kick não trouxe a playlist HLS oficial.", "errors.kickPlaylist"],
  ["O motor local da Kick está indisponível nesta sessão.", "errors.kickEngine"],
  ["Plataforma não suportada pelo Varnet. Atualize o aplicativo.", "errors.unsupportedPlatform"],
]);

type Rule = (text: string) => MessageDescriptor | undefined;

const is =
  (texts: string[], key: MessageKey): Rule =>
  (text) =>
    texts.includes(text) ? { key } : undefined;

const pattern =
  (regex: RegExp, key: MessageKey, name?: string, asNumber = false): Rule =>
  (text) => {
    const match = regex.exec(text);
    if (!match) return undefined;
    if (!name) return { key };
    return { key, values: { [name]: asNumber ? Number(match[1]) : match[1] } };
  };

const beginning =
  (prefixes: string[], key: MessageKey, detail?: (rest: string) => string): Rule =>
  (text) => {
    const prefix = prefixes.find((p) => text.startsWith(p));
    if (prefix === undefined) return undefined;
    if (!detail) return { key };
    return { key, values: { detail: detail(text.slice(prefix.length).trim()) } };
  };

const SIZE = String.raw`(\d+(?:,\d+)?) (bytes|kB|MB|GB|TB)`;

// The refusals of a download that would not fit, each with its two sizes read back as numbers so each language
// writes them its way. The first one is what earlier versions wrote; their stored jobs still show it.
const roomRefusals: readonly [RegExp, MessageKey, string, string][] = [
  [
    new RegExp(
      String.raw`^Espaço insuficiente no armazenamento local: o download precisa de cerca de ${SIZE} e restam ${SIZE}\. Libere espaço e tente novamente\.$`,
    ),
    "errors.storageShort",
    "need",
    "room",
  ],
  [
    new RegExp(
      String.raw`^Espaço insuficiente no armazenamento local: este vídeo precisa de cerca de ${SIZE}; o armazenamento local pode guardar no máximo ${SIZE} neste disco\.$`,
    ),
    "errors.storageTooLarge",
    "need",
    "most",
  ],
  [
    new RegExp(
      String.raw`^Espaço insuficiente no disco: o download precisa de cerca de ${SIZE} e o armazenamento local só pode usar mais ${SIZE} do espaço livre do disco\. Libere espaço no disco e tente novamente\.$`,
    ),
    "errors.storageDiskFull",
    "need",
    "room",
  ],
  [
    new RegExp(
      String.raw`^Espaço insuficiente no armazenamento local: o download precisa de cerca de ${SIZE} e restam ${SIZE}; o resto está com jobs não concluídos\. Conclua ou cancele os outros jobs e tente novamente\.$`,
    ),
    "errors.storageHeld",
    "need",
    "room",
  ],
];

const roomRefusal: Rule = (text) => {
  const number = (digits: string) => Number(digits.replace(",", "."));
  for (const [shape, key, first, second] of roomRefusals) {
    const match = shape.exec(text);
    if (!match) continue;
    return {
      key,
      values: {
        [first]: number(match[1]),
        [`${first}Unit`]: match[2],
        [second]: number(match[3]),
        [`${second}Unit`]: match[4],
      },
    };
  }
  return undefined;
};

const whole = (rest: string) => rest;
const withoutLeadingPoint = (rest: string) => (rest.startsWith(".") ? rest.slice(1) : rest);

// First match wins; the order is part of the contract.
const rules: readonly Rule[] = [
  roomRefusal,
  // A write the store refused for room, in whichever step: before the step's own text.
  (text) => (text.includes("cota de armazenamento excedida") ? { key: "errors.storageFull" } : undefined),
  pattern(/^Runtime de transcrição local falhou ao iniciar: (.*)$/, "errors.runtimeStart", "detail"),
  pattern(/^Health HTTP (\d+)$/, "errors.healthFailed", "status", true),
  pattern(/^Tempo limite ao transcrever com whisper\.cpp após (\d+)ms\.$/, "native.timeout", "timeout", true),
  is(["Transcrição terminou sem cobrir todas as janelas."], "errors.noWindows"),
  beginning(["Download da VOD Kick falhou:"], "errors.downloadFailed", withoutLeadingPoint),
  beginning(["Download da VOD falhou:"], "errors.downloadFailed", withoutLeadingPoint),
  beginning(["Falha ao preparar a fonte local:"], "errors.prepareFailed", whole),
  beginning(["Falha na transcrição:"], "errors.transcriptionFailed", whole),
  beginning(["Sincronização falhou:"], "errors.syncFailed", whole),
  beginning(["Motor nativo indisponível:"], "native.backendUnavailable"),
  beginning(
    ["Não foi possível preparar o motor nativo:", "A instalação do motor nativo foi interrompida:"],
    "native.installFailed",
  ),
  beginning(["whisper.cpp não respondeu:"], "native.requestFailed"),
  beginning(["Resposta inválida do whisper.cpp:"], "native.invalidResponse"),
  pattern(/^whisper\.cpp respondeu HTTP \d+/, "native.requestFailed"),
  is(["Resolvendo o VOD da Kick…"], "errors.cutResolving"),
  is(["Recortando com FFmpeg local…"], "errors.cutFfmpeg"),
  is(["Baixando o corte Twitch no Varnet…"], "errors.cutTwitchDownload"),
  is(["Preparando o corte com yt-dlp…"], "errors.cutPreparingYtdlp"),
  pattern(/^Baixando o corte… (\d+)%$/, "errors.cutProgress", "percent", true),
  is(
    [
      "O corte da Kick excedeu o tempo limite.",
      "o corte da Kick excedeu o tempo limite.",
      "O download do corte excedeu o tempo limite.",
      "o download do corte excedeu o tempo limite.",
    ],
    "errors.cutTimeout",
  ),
  (text) =>
    text === "O FFmpeg não conseguiu gerar o corte da Kick." || text.startsWith("kick cut failed:")
      ? { key: "errors.cutFfmpegFailed" }
      : undefined,
  (text) =>
    text === "O yt-dlp terminou com erro." || text.startsWith("cut download failed:")
      ? { key: "errors.cutYtdlpFailed" }
      : undefined,
  is(["O yt-dlp não produziu o arquivo."], "errors.cutNoFile"),
  (text) =>
    text === "O arquivo do corte saiu vazio." || text.endsWith(": arquivo vazio")
      ? { key: "errors.cutEmpty" }
      : undefined,
  (text) =>
    text === "media tools unavailable" ||
    text.startsWith("TwitchDownloaderCLI ainda não está pronto.") ||
    text.startsWith("Falha ao instalar as ferramentas de corte:")
      ? { key: "media.installFailed" }
      : undefined,
  pattern(
    /^Falha ao renovar a sessão do Varnet \(HTTP (\d+)\)\. Reconecte o Varnet pelo site\.$/,
    "errors.sessionRefresh",
    "status",
    true,
  ),
  is(["Tempo limite ao renovar a sessão do Varnet. Reconecte pelo site."], "errors.sessionTimeout"),
  is(["Resposta de renovação da sessão inválida. Reconecte o Varnet pelo site."], "errors.sessionInvalid"),
];

export function recognizeText(index: CatalogTextIndex, text: string | null | undefined): MessageDescriptor | undefined {
  if (!text) return undefined;
  const key = index.get(text) ?? exactTexts.get(text);
  if (key) return { key };
  for (const rule of rules) {
    const found = rule(text);
    if (found) return found;
  }
  return undefined;
}
