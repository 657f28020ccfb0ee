import type { Locale } from "./catalogs";

export const LOCALE_STORAGE_KEY = "orlenta-varnet-locale";
export const DEFAULT_LOCALE: Locale = "pt-BR";

export interface LocaleStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export function matchLocale(value: unknown): Locale | undefined {
  if (typeof value !== "string") return undefined;
  const lower = value.toLowerCase();
  if (lower === "pt" || lower.startsWith("pt-")) return "pt-BR";
  if (lower === "en" || lower.startsWith("en-")) return "en";
  if (lower === "es" || lower.startsWith("es-")) return "es";
  return undefined;
}

function readStored(storage: LocaleStorage | undefined): string | null {
  try {
    return storage?.getItem(LOCALE_STORAGE_KEY) ?? null;
  } catch {
    return null;
  }
}

export function initialLocale(storage: LocaleStorage | undefined, browserLanguage: unknown): Locale {
  return matchLocale(readStored(storage)) ?? matchLocale(browserLanguage) ?? DEFAULT_LOCALE;
}

export function storeLocale(storage: LocaleStorage | undefined, locale: Locale): void {
  try {
    storage?.setItem(LOCALE_STORAGE_KEY, locale);
  } catch {
    // A locale that cannot be remembered still applies to this page.
  }
}
