// The interface language: one translator for the current locale, replaced on
// every change, and the listeners that redraw the window after a change.
import { createTranslator } from "use-intl/core";
import { catalogs, type Locale, type MessageDescriptor, type MessageKey, type MessageValues } from "./catalogs";
import { initialLocale, storeLocale, type LocaleStorage } from "./locale";
import { buildCatalogTextIndex, recognizeText } from "./recognition";

export interface LocalizedMessage {
  primary: string;
  diagnostic?: string;
}

export interface LocalizationDeps {
  storage: LocaleStorage | undefined;
  browserLanguage: unknown;
  document?: { documentElement: { lang: string }; title: string };
  logError: (message: string, error: unknown) => void;
}

export interface Localization {
  currentLocale(): Locale;
  setLocale(locale: Locale): void;
  onLocaleChange(listener: (locale: Locale) => void): () => void;
  translate(key: MessageKey, values?: MessageValues): string;
  translateDescriptor(descriptor: MessageDescriptor): string;
  nativeText(word: "installing" | "checking"): string;
  statusWord(word: string): string;
  localizeKnownMessage(text: string | null | undefined): string | undefined;
  localizeMessage(text: string | null | undefined, fallbackKey?: MessageKey): LocalizedMessage | undefined;
}

const statusKeys: ReadonlyMap<string, MessageKey> = new Map([
  ["running", "status.running"],
  ["retomando", "status.resuming"],
  ["iniciando", "status.initializing"],
  ["inicialização", "status.initializing"],
  ["captions", "status.transcription"],
  ["download", "status.download"],
  ["preparação", "status.preparation"],
  ["modelo", "status.model"],
  ["extração", "status.extraction"],
  ["transcrição", "status.transcription"],
  ["sincronização", "status.sync"],
  ["concluído", "status.complete"],
  ["corte", "status.cut"],
]);

export function createLocalization(deps: LocalizationDeps): Localization {
  const textIndex = buildCatalogTextIndex();
  const listeners = new Set<(locale: Locale) => void>();
  let locale = initialLocale(deps.storage, deps.browserLanguage);
  let translator = makeTranslator(locale);

  function makeTranslator(forLocale: Locale) {
    return createTranslator({
      locale: forLocale,
      messages: catalogs[forLocale],
      onError: (error) => deps.logError("[varnet] i18n", error),
    });
  }

  // Always pass values: without them a placeholder would be shown raw instead of failing.
  const translate = (key: MessageKey, values: MessageValues = {}) => translator(key, values);

  function applyToDocument(): void {
    if (!deps.document) return;
    deps.document.documentElement.lang = locale;
    deps.document.title = `${translate("app.brand")} ${translate("app.varnet")}`;
  }

  function localizeKnownMessage(text: string | null | undefined): string | undefined {
    const descriptor = recognizeText(textIndex, text);
    return descriptor && translate(descriptor.key, descriptor.values);
  }

  applyToDocument();

  return {
    currentLocale: () => locale,
    setLocale(next) {
      if (next === locale) return;
      locale = next;
      translator = makeTranslator(next);
      storeLocale(deps.storage, next);
      applyToDocument();
      for (const listener of [...listeners]) listener(next);
    },
    onLocaleChange(listener) {
      const entry = (next: Locale) => listener(next);
      listeners.add(entry);
      return () => listeners.delete(entry);
    },
    translate,
    translateDescriptor: (descriptor) => translate(descriptor.key, descriptor.values),
    nativeText: (word) => translate(`native.${word}`),
    statusWord(word) {
      const key = statusKeys.get(word);
      return key ? translate(key) : word;
    },
    localizeKnownMessage,
    localizeMessage(text, fallbackKey = "errors.unknown") {
      if (!text) return undefined;
      const known = localizeKnownMessage(text);
      if (known === undefined) return { primary: translate(fallbackKey), diagnostic: text };
      return known === text ? { primary: known } : { primary: known, diagnostic: text };
    },
  };
}
