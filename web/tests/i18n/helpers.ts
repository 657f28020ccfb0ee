import { createLocalization, type LocalizationDeps } from "../../src/i18n/localization";

export function memoryStorage(initial: Record<string, string> = {}) {
  const items = new Map(Object.entries(initial));
  return {
    items,
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => void items.set(key, value),
  };
}

export function localization(overrides: Partial<LocalizationDeps> = {}) {
  const errors: unknown[][] = [];
  const document = { documentElement: { lang: "en" }, title: "" };
  const i18n = createLocalization({
    storage: memoryStorage(),
    browserLanguage: "pt-BR",
    document,
    logError: (...args) => errors.push(args),
    ...overrides,
  });
  return { i18n, errors, document };
}
