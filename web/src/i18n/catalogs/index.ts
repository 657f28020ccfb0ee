import { en } from "./en";
import { es } from "./es";
import { ptBR, type Catalog } from "./pt-BR";

export type { Catalog };
export type Locale = "pt-BR" | "en" | "es";
export type MessageKey = {
  [Group in keyof Catalog]: `${Group & string}.${keyof Catalog[Group] & string}`;
}[keyof Catalog];
export type MessageValues = Record<string, string | number>;
export interface MessageDescriptor {
  key: MessageKey;
  values?: MessageValues;
}

// Order matters: the text index keeps the first key it meets for a text.
export const catalogs: Record<Locale, Catalog> = { "pt-BR": ptBR, en, es };
export const LOCALES = Object.keys(catalogs) as Locale[];
