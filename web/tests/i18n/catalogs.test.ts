import { IntlMessageFormat } from "intl-messageformat";
import { describe, expect, it } from "vitest";
import { LOCALES, catalogs, type Locale, type MessageDescriptor } from "../../src/i18n/catalogs";
import { localization } from "./helpers";

function flatten(locale: Locale): Map<string, string> {
  const flat = new Map<string, string>();
  for (const [group, messages] of Object.entries(catalogs[locale])) {
    for (const [name, text] of Object.entries(messages as Record<string, string>)) flat.set(`${group}.${name}`, text);
  }
  return flat;
}

// Each argument with its type, and for a plural its option names, as the ICU parser reads them.
function placeholders(message: string, locale: Locale): string[] {
  const found: string[] = [];
  const walk = (elements: ReturnType<IntlMessageFormat["getAst"]>) => {
    for (const element of elements) {
      if ("options" in element) {
        found.push(`${element.value}:${element.type}:${Object.keys(element.options).sort().join("|")}`);
        for (const option of Object.values(element.options)) walk(option.value);
      } else if ("value" in element && element.type !== 0) {
        found.push(`${element.value}:${element.type}`);
      }
    }
  };
  walk(new IntlMessageFormat(message, locale).getAst());
  return found.sort();
}

describe("catalogs", () => {
  const reference = flatten("pt-BR");

  it.each(LOCALES.filter((l) => l !== "pt-BR"))("%s has the keys and placeholders of pt-BR", (locale) => {
    const flat = flatten(locale);
    expect([...flat.keys()]).toEqual([...reference.keys()]);
    for (const [key, text] of reference) {
      expect(placeholders(flat.get(key)!, locale), key).toEqual(placeholders(text, "pt-BR"));
    }
  });

  it("writes the brand, the product word and the language names alike everywhere", () => {
    for (const locale of LOCALES) {
      const { brand, varnet, languagePortuguese, languageEnglish, languageSpanish } = catalogs[locale].app;
      expect([brand, varnet, languagePortuguese, languageEnglish, languageSpanish]).toEqual([
        "Orlenta",
        "Varnet",
        "Português (Brasil)",
        "English",
        "Español",
      ]);
      expect(catalogs[locale].hero.device.startsWith(" ")).toBe(true);
    }
  });
});

// Every text of the agent and of the other modules that the window recognises, with the message it stands for.
const nativeTexts: [string, MessageDescriptor][] = [
  ["A fonte local não informou uma duração válida para transcrição.", { key: "errors.localDuration" }],
  ["Informe uma fonte local ou um extrator de janelas para transcrição.", { key: "errors.localSource" }],
  ["Tamanho de janela de transcrição inválido.", { key: "errors.windowSize" }],
  ["Transcrição local cancelada.", { key: "errors.cancelled" }],
  ["Janela de áudio Twitch inválida.", { key: "errors.audioWindow" }],
  ["O Varnet retornou áudio Twitch vazio.", { key: "errors.emptyAudio" }],
  ["Whisper nativo indisponível. Clique para instalar ou ver o erro detalhado.", { key: "native.unavailable" }],
  ["Backend nativo indisponível.", { key: "native.backendUnavailable" }],
  [
    "O Varnet não expôs o endpoint do whisper.cpp; reinstale o motor nativo no aplicativo.",
    { key: "native.endpointMissing" },
  ],
  ["Não foi possível instalar o motor nativo.", { key: "native.installFailed" }],
  ["Resposta de transcrição grande demais.", { key: "native.responseTooLarge" }],
  ["O áudio do corte precisa ser um WAV válido.", { key: "native.invalidAudio" }],
  ["O YouTube não informou a duração do VOD.", { key: "errors.youtubeDuration" }],
  ["A Twitch não informou uma duração válida para a VOD.", { key: "errors.twitchDuration" }],
  ["A VOD Kick não trouxe a playlist HLS oficial.", { key: "errors.kickPlaylist" }],
  ["O motor local da Kick está indisponível nesta sessão.", { key: "errors.kickEngine" }],
  ["Plataforma não suportada pelo Varnet. Atualize o aplicativo.", { key: "errors.unsupportedPlatform" }],
  [
    "Runtime de transcrição local falhou ao iniciar: sem adaptador",
    { key: "errors.runtimeStart", values: { detail: "sem adaptador" } },
  ],
  ["Health HTTP 503", { key: "errors.healthFailed", values: { status: 503 } }],
  [
    "Tempo limite ao transcrever com whisper.cpp após 180000ms.",
    { key: "native.timeout", values: { timeout: 180000 } },
  ],
  ["Transcrição terminou sem cobrir todas as janelas.", { key: "errors.noWindows" }],
  ["Download da VOD Kick falhou: rede caiu.", { key: "errors.downloadFailed", values: { detail: "rede caiu." } }],
  ["Download da VOD falhou: .sem espaço", { key: "errors.downloadFailed", values: { detail: "sem espaço" } }],
  ["Falha ao preparar a fonte local: disco cheio", { key: "errors.prepareFailed", values: { detail: "disco cheio" } }],
  [
    "Espaço insuficiente no armazenamento local: o download precisa de cerca de 1,6 GB e restam 900 MB. Libere espaço e tente novamente.",
    { key: "errors.storageShort", values: { need: 1.6, needUnit: "GB", room: 900, roomUnit: "MB" } },
  ],
  [
    "Falha ao preparar a fonte local: cota de armazenamento excedida (Requested space above quota.)",
    { key: "errors.storageFull" },
  ],
  ["Falha na transcrição: worker caiu", { key: "errors.transcriptionFailed", values: { detail: "worker caiu" } }],
  ["Sincronização falhou: HTTP 500", { key: "errors.syncFailed", values: { detail: "HTTP 500" } }],
  ["Motor nativo indisponível: sem GPU", { key: "native.backendUnavailable" }],
  ["Não foi possível preparar o motor nativo: zip corrompido", { key: "native.installFailed" }],
  ["A instalação do motor nativo foi interrompida: cancelada", { key: "native.installFailed" }],
  ["whisper.cpp não respondeu: recusado", { key: "native.requestFailed" }],
  ["Resposta inválida do whisper.cpp: JSON", { key: "native.invalidResponse" }],
  ["whisper.cpp respondeu HTTP 500", { key: "native.requestFailed" }],
  ["Resolvendo o VOD da Kick…", { key: "errors.cutResolving" }],
  ["Recortando com FFmpeg local…", { key: "errors.cutFfmpeg" }],
  ["Baixando o corte Twitch no Varnet…", { key: "errors.cutTwitchDownload" }],
  ["Preparando o corte com yt-dlp…", { key: "errors.cutPreparingYtdlp" }],
  ["Baixando o corte… 42%", { key: "errors.cutProgress", values: { percent: 42 } }],
  ["O corte da Kick excedeu o tempo limite.", { key: "errors.cutTimeout" }],
  ["o corte da Kick excedeu o tempo limite.", { key: "errors.cutTimeout" }],
  ["O download do corte excedeu o tempo limite.", { key: "errors.cutTimeout" }],
  ["o download do corte excedeu o tempo limite.", { key: "errors.cutTimeout" }],
  ["O FFmpeg não conseguiu gerar o corte da Kick.", { key: "errors.cutFfmpegFailed" }],
  ["kick cut failed: [url] 403", { key: "errors.cutFfmpegFailed" }],
  ["O yt-dlp terminou com erro.", { key: "errors.cutYtdlpFailed" }],
  ["cut download failed: ERROR", { key: "errors.cutYtdlpFailed" }],
  ["O yt-dlp não produziu o arquivo.", { key: "errors.cutNoFile" }],
  ["O arquivo do corte saiu vazio.", { key: "errors.cutEmpty" }],
  ["clip.mp4: arquivo vazio", { key: "errors.cutEmpty" }],
  ["media tools unavailable", { key: "media.installFailed" }],
  ["TwitchDownloaderCLI ainda não está pronto. Aguarde.", { key: "media.installFailed" }],
  ["Falha ao instalar as ferramentas de corte: sem rede", { key: "media.installFailed" }],
  [
    "Falha ao renovar a sessão do Varnet (HTTP 401). Reconecte o Varnet pelo site.",
    { key: "errors.sessionRefresh", values: { status: 401 } },
  ],
  ["Tempo limite ao renovar a sessão do Varnet. Reconecte pelo site.", { key: "errors.sessionTimeout" }],
  ["Resposta de renovação da sessão inválida. Reconecte o Varnet pelo site.", { key: "errors.sessionInvalid" }],
];

describe("recognised native texts", () => {
  it.each(nativeTexts)("%j maps to its message in every language", (raw, { key, values = {} }) => {
    const { i18n, errors } = localization();
    for (const locale of LOCALES) {
      i18n.setLocale(locale);
      const [group, name] = key.split(".");
      const message = (catalogs[locale] as unknown as Record<string, Record<string, string>>)[group][name];
      expect(i18n.localizeKnownMessage(raw), locale).toBe(new IntlMessageFormat(message, locale).format(values));
    }
    expect(errors).toEqual([]);
  });
});
