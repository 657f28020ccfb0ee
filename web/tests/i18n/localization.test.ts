import { describe, expect, it } from "vitest";
import { LOCALE_STORAGE_KEY, matchLocale } from "../../src/i18n/locale";
import { localization, memoryStorage } from "./helpers";

describe("locale choice", () => {
  it.each([
    ["pt", "pt-BR"],
    ["pt-PT", "pt-BR"],
    ["PT-br", "pt-BR"],
    ["EN-gb", "en"],
    ["en", "en"],
    ["es-MX", "es"],
    ["fr-FR", undefined],
    ["english", undefined],
    ["ptx", undefined],
    [42, undefined],
    [null, undefined],
  ])("matches %j to %j", (value, locale) => {
    expect(matchLocale(value)).toBe(locale);
  });

  it.each([
    ["a stored locale first", { [LOCALE_STORAGE_KEY]: "es" }, "en-US", "es"],
    ["the browser's language when the stored one is unknown", { [LOCALE_STORAGE_KEY]: "de" }, "EN-gb", "en"],
    ["pt-BR when neither matches", {}, "fr-FR", "pt-BR"],
  ])("starts with %s", (_, stored, browserLanguage, expected) => {
    const { i18n, document } = localization({ storage: memoryStorage(stored), browserLanguage });
    expect(i18n.currentLocale()).toBe(expected);
    expect(document.documentElement.lang).toBe(expected);
    expect(document.title).toBe("Orlenta Varnet");
  });

  it("skips storage that cannot be read and ignores a failing write", () => {
    const broken = {
      getItem: () => {
        throw new Error("SecurityError");
      },
      setItem: () => {
        throw new Error("QuotaExceededError");
      },
    };
    const { i18n } = localization({ storage: broken, browserLanguage: "es-AR" });
    expect(i18n.currentLocale()).toBe("es");
    i18n.setLocale("en");
    expect(i18n.translate("app.close")).toBe("Close");
  });

  it("changes the language, stores it, updates the document and tells listeners in order", () => {
    const storage = memoryStorage();
    const { i18n, document } = localization({ storage });
    const heard: string[] = [];
    i18n.onLocaleChange((locale) => heard.push(`first ${locale}`));
    const remove = i18n.onLocaleChange((locale) => heard.push(`second ${locale}`));

    i18n.setLocale("pt-BR");
    expect(heard).toEqual([]);
    expect(storage.items.size).toBe(0);

    i18n.setLocale("es");
    expect(heard).toEqual(["first es", "second es"]);
    expect(storage.items.get(LOCALE_STORAGE_KEY)).toBe("es");
    expect(document.documentElement.lang).toBe("es");
    expect(document.title).toBe("Orlenta Varnet");
    expect(i18n.translate("actions.resume")).toBe("Reanudar");

    remove();
    i18n.setLocale("en");
    expect(heard).toEqual(["first es", "second es", "first en"]);
  });
});

describe("translate", () => {
  it.each([
    ["pt-BR", 1, "1 job"],
    ["en", 1, "1 job"],
    ["es", 1, "1 trabajo"],
    ["pt-BR", 3, "3 jobs"],
    ["es", 3, "3 trabajos"],
    ["pt-BR", 1500, "1.500 jobs"],
    ["en", 1500, "1,500 jobs"],
  ] as const)("formats activity.count in %s with %d as %j", (locale, count, text) => {
    const { i18n } = localization();
    i18n.setLocale(locale);
    expect(i18n.translate("activity.count", { count })).toBe(text);
  });

  it("inserts plain values without digit grouping", () => {
    const { i18n } = localization();
    expect(i18n.translate("hero.segments", { completed: 1500, total: 2000 })).toBe("1500 de 2000 segmentos");
    i18n.setLocale("en");
    expect(i18n.translateDescriptor({ key: "errors.windowPreparing", values: { current: 2, total: 10 } })).toBe(
      "Preparing window 2 of 10…",
    );
  });

  it("shows the key path for a missing value or key and reports it", () => {
    const { i18n, errors } = localization();
    expect(i18n.translate("hero.segments", { completed: 1 })).toBe("hero.segments");
    expect(i18n.translate("hero.nothing" as never)).toBe("hero.nothing");
    expect(errors).toHaveLength(2);
  });

  it.each([
    ["inicialização", "pt-BR", "inicialização"],
    ["iniciando", "en", "starting up"],
    ["captions", "en", "transcription"],
    ["sincronização", "es", "sincronización"],
    ["retomando", "en", "resuming"],
    ["paused", "en", "paused"],
  ] as const)("statusWord translates %j in %s", (word, locale, text) => {
    const { i18n } = localization();
    i18n.setLocale(locale);
    expect(i18n.statusWord(word)).toBe(text);
  });

  it("nativeText names the native panel's messages", () => {
    const { i18n } = localization();
    expect(i18n.nativeText("checking")).toBe("Verificando o motor nativo…");
  });
});
