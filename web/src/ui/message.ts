// A localized message as the window draws it: the catalog text in the
// current language and, for a text the window does not know as it is, the
// raw text under a disclosure. Texts enter the markup only through lit-html's
// text bindings, which never read them as markup.
import { html, nothing, type TemplateResult } from "lit-html";
import type { MessageKey } from "../i18n/catalogs";
import type { Localization } from "../i18n/localization";

type Texts = Pick<Localization, "translate" | "localizeMessage">;

export function messageHtml(
  i18n: Texts,
  text: string | null | undefined,
  fallbackKey: MessageKey = "errors.unknown",
): TemplateResult | typeof nothing {
  const message = i18n.localizeMessage(text, fallbackKey);
  if (!message) return nothing;
  return html`<span class="localized-message">${message.primary}</span>${
      message.diagnostic === undefined ? nothing : technicalDetails(i18n, message.diagnostic)
    }`;
}

// The raw text under its disclosure.
export function technicalDetails(i18n: Pick<Localization, "translate">, diagnostic: string): TemplateResult {
  return html`<details class="technical-details">
    <summary>${i18n.translate("errors.showTechnicalDetails")}</summary>
    <pre>${diagnostic}</pre>
  </details>`;
}

// A panel's message: its own catalog message, drawn in the language current at
// each draw, or a text from elsewhere (a failure), recognised like any other.
export type PanelMessage = { key: MessageKey } | { text: string };

export function panelMessageHtml(i18n: Texts, message: PanelMessage): TemplateResult | typeof nothing {
  return "key" in message
    ? html`<span class="localized-message">${i18n.translate(message.key)}</span>`
    : messageHtml(i18n, message.text);
}
