import { describe, expect, it } from "vitest";
import { catalogs, type Locale } from "../../src/i18n/catalogs";
import { localization } from "./helpers";

function inLocale(locale: Locale) {
  const { i18n } = localization();
  i18n.setLocale(locale);
  return i18n;
}

describe("localizeMessage", () => {
  it("shows a Kick download failure in English with the detail kept whole and the raw text as diagnostic", () => {
    const raw = "Download da VOD Kick falhou: rede caiu.";
    expect(inLocale("en").localizeMessage(raw)).toEqual({
      primary: "VOD download failed: rede caiu.",
      diagnostic: raw,
    });
  });

  it.each([
    ["Download da VOD falhou: .rede caiu", "Falha no download da VOD: rede caiu"],
    ["Falha ao preparar a fonte local: disco cheio", "Falha ao preparar a fonte local: disco cheio"],
    [
      "Runtime de transcrição local falhou ao iniciar: sem WebGPU",
      "Runtime de transcrição local falhou ao iniciar: sem WebGPU",
    ],
    ["Sincronização falhou:   HTTP 500  ", "Falha na sincronização: HTTP 500"],
  ])("keeps the rest of %j as the detail", (raw, primary) => {
    expect(inLocale("pt-BR").localizeMessage(raw)?.primary).toBe(primary);
  });

  it("gives no diagnostic when the recognised text is already the message", () => {
    expect(inLocale("pt-BR").localizeMessage("Backend nativo indisponível.")).toEqual({
      primary: "Backend nativo indisponível.",
    });
    expect(inLocale("en").localizeMessage("Backend nativo indisponível.")).toEqual({
      primary: "Native backend unavailable.",
      diagnostic: "Backend nativo indisponível.",
    });
  });

  it("shows a message made earlier in another language in the current one", () => {
    const spanish = catalogs.es.native.unavailable;
    expect(inLocale("pt-BR").localizeMessage(spanish)).toEqual({
      primary: "Whisper nativo indisponível. Clique para instalar ou ver o erro detalhado.",
      diagnostic: spanish,
    });
  });

  it.each([
    [
      "a catalog text made with a placeholder",
      "Transcrição local sem progresso: o runtime não emitiu eventos há 15 min.",
    ],
    ["a browser's network error", "TypeError: Failed to fetch"],
    ["a known sentence in other letter case", "backend nativo indisponível."],
  ])("falls back with %s as the detail", (_, raw) => {
    expect(inLocale("pt-BR").localizeMessage(raw)).toEqual({
      primary: "Não foi possível concluir esta operação. Tente novamente.",
      diagnostic: raw,
    });
    expect(inLocale("en").localizeMessage(raw, "errors.unknownProgress")?.primary).toBe(
      "Processing locally. Check the technical details if the problem persists.",
    );
  });

  it.each([[""], [null], [undefined]])("gives nothing for %j", (raw) => {
    expect(inLocale("en").localizeMessage(raw)).toBeUndefined();
    expect(inLocale("en").localizeKnownMessage(raw)).toBeUndefined();
  });

  it("applies the first matching rule", () => {
    const en = inLocale("en");
    // A catalog text wins over the exact table and the rules after it.
    expect(en.localizeKnownMessage("Tentar novamente")).toBe("Try again");
    // "Motor nativo indisponível:" comes before "whisper.cpp não respondeu:".
    expect(en.localizeKnownMessage("Motor nativo indisponível: whisper.cpp não respondeu: x")).toBe(
      "Native backend unavailable.",
    );
    expect(en.localizeKnownMessage("whisper.cpp respondeu HTTP 503: busy")).toBe(
      "The native engine could not process the request.",
    );
    expect(en.localizeKnownMessage("Health HTTP 5O3")).toBeUndefined();
  });
});
