// The window's markup as lit-html templates, drawn in place: elements that
// stay are updated, not rebuilt, so an open list, an expanded disclosure and
// a running animation survive every redraw.
import { html, nothing, type TemplateResult } from "lit-html";
import { repeat } from "lit-html/directives/repeat.js";
import { styleMap } from "lit-html/directives/style-map.js";
import { LOCALES, type Locale, type MessageKey } from "../i18n/catalogs";
import type { Localization } from "../i18n/localization";
import type { JobView } from "../jobs/types";
import { jobDetail, jobPhase, overallPercent, statusLine, type ActivityRow } from "./current_job";
import type { MediaPanelState } from "./media_panel";
import { messageHtml, panelMessageHtml, technicalDetails, type PanelMessage } from "./message";
import { readyDevice, type NativePanelState } from "./native_panel";
import { STAGES, stageStates } from "./stages";
import { APP_VERSION } from "./update_check";

export type WindowAction = "minimize" | "maximize" | "close";
export type JobAction = "pause" | "resume" | "cancel" | "dismiss";

export interface WindowModel {
  i18n: Localization;
  rows: readonly ActivityRow[];
  current: ActivityRow | undefined;
  updateUrl: string | undefined;
  native: { state: NativePanelState; message: PanelMessage };
  media: { state: MediaPanelState; message: PanelMessage };
  // What the current job's buttons can do; a button that cannot act is not drawn.
  actions: readonly JobAction[];
  // The job whose action buttons were just pressed; they stay disabled until the next draw.
  actedOn: string | undefined;
  // Why the site could not be opened, until the next press of its button.
  connectFailure: string | undefined;
}

export interface WindowHandlers {
  titlebarPress(event: PointerEvent): void;
  windowAction(action: WindowAction): void;
  settings(): void;
  connectSite(): void;
  openUpdate(): void;
  jobAction(action: JobAction, jobId: string): void;
  installNative(): void;
  installMedia(): void;
  changeLanguage(value: string): void;
}

const LANGUAGE_NAMES: Record<Locale, MessageKey> = {
  "pt-BR": "app.languagePortuguese",
  en: "app.languageEnglish",
  es: "app.languageSpanish",
};

type T = Localization["translate"];

// A title-bar button as wide as its text, which is also its tooltip; on a narrow
// window the text goes and the symbol stays.
const textButton = (id: string, symbol: string, text: string, label: string, action: () => void) =>
  html`<button id="${id}" class="text-button" type="button" aria-label="${label}" title="${text}" @click="${action}">
    <span class="button-symbol" aria-hidden="true">${symbol}</span><span class="button-text">${text}</span>
  </button>`;

function titlebar(model: WindowModel, on: WindowHandlers): TemplateResult {
  const t: T = model.i18n.translate;
  const locale = model.i18n.currentLocale();
  const control = (id: string, symbol: string, label: string, action: () => void) =>
    html`<button
      id="${id}"
      class="window-button"
      type="button"
      title="${label}"
      aria-label="${label}"
      @click="${action}"
    >
      ${symbol}
    </button>`;
  return html`<header class="app-titlebar" @pointerdown="${on.titlebarPress}">
    <div class="window-brand">
      <span class="title-mark">OL</span>
      <span class="brand-words">${t("app.brand")} <strong>${t("app.varnet")}</strong></span>
      <small class="app-version">v${APP_VERSION}</small>
    </div>
    <div class="titlebar-ornament" aria-hidden="true"></div>
    <div class="window-controls" role="group" aria-label="${t("app.windowControls")}">
      <label class="language-control">
        <span class="language-label">${t("app.language")}</span>
        <select
          id="language-selector"
          aria-label="${t("app.languageAria")}"
          .value="${locale}"
          @change="${(event: Event) => on.changeLanguage((event.target as HTMLSelectElement).value)}"
        >
          ${LOCALES.map(
            (option) =>
              html`<option value="${option}" ?selected="${option === locale}">${t(LANGUAGE_NAMES[option])}</option>`,
          )}
        </select>
      </label>
      ${textButton("connect-site", "↗", t("app.connect"), t("app.connectAria"), on.connectSite)}
      ${
        model.updateUrl === undefined
          ? nothing
          : textButton("update-varnet", "⇩", t("app.update"), t("app.updateAria"), on.openUpdate)
      }
      ${control("window-settings", "⚙", t("app.settingsAria"), on.settings)}
      ${control("window-minimize", "−", t("app.minimize"), () => on.windowAction("minimize"))}
      ${control("window-maximize", "□", t("app.maximize"), () => on.windowAction("maximize"))}
      ${control("window-close", "×", t("app.close"), () => on.windowAction("close"))}
    </div>
  </header>`;
}

// Only a moving job's active stage pulses; the pulse is an element of its own, so that it is gone, not just
// unstyled, once the job stops.
function stageTrack(t: T, percent: number, live: boolean): TemplateResult {
  const states = stageStates(percent);
  return html`<ol class="stage-track">
    ${STAGES.map(
      (stage, index) =>
        html`<li class="stage ${states[index]}">
            <span class="stage-dot"
              >${states[index] === "complete" ? "✓" : index + 1}${
                live && states[index] === "active"
                  ? html`<span class="stage-pulse" aria-hidden="true"></span>`
                  : nothing
              }</span
            >
            <span class="stage-label">${t(stage.label)}</span>
          </li>
          ${
            index < STAGES.length - 1
              ? html`<li
                  class="stage-connector ${states[index] === "complete" ? "complete" : ""}"
                  aria-hidden="true"
                ></li>`
              : nothing
          }`,
    )}
  </ol>`;
}

function progressLine(t: T, view: JobView): string | undefined {
  const progress = view.progress;
  if (jobPhase(view) === "failed") return undefined;
  if (progress?.completed === undefined || progress.total === undefined) {
    return jobPhase(view) === "live" ? t("hero.realtime") : undefined;
  }
  const segments = t("hero.segments", { completed: progress.completed, total: progress.total });
  return progress.quality ? `${segments} · ${t("hero.quality", { quality: progress.quality })}` : segments;
}

const ACTION_TEXTS: Record<JobAction, MessageKey> = {
  pause: "actions.pause",
  resume: "actions.resume",
  cancel: "actions.cancel",
  dismiss: "app.close",
};

function jobActions(model: WindowModel, row: ActivityRow, on: WindowHandlers): TemplateResult | typeof nothing {
  if (model.actions.length === 0) return nothing;
  const t: T = model.i18n.translate;
  const disabled = model.actedOn === row.id;
  return html`<div class="job-actions">
    ${model.actions.map(
      (action) =>
        html`<button
          class="job-action ${action}"
          type="button"
          data-action="${action}"
          data-job-id="${row.id}"
          ?disabled="${disabled}"
          @click="${() => on.jobAction(action, row.id)}"
        >
          ${t(ACTION_TEXTS[action])}
        </button>`,
    )}
  </div>`;
}

function detailHtml(i18n: Localization, view: JobView): TemplateResult | string | typeof nothing {
  const detail = jobDetail(view, i18n);
  switch (detail.kind) {
    case "text":
      return detail.text;
    case "message":
      return messageHtml(i18n, detail.text, "errors.unknownProgress");
    case "diagnostic":
      return technicalDetails(i18n, detail.text);
    case "background":
      return i18n.translate("hero.background");
    case "none":
      return nothing;
  }
}

function runningJob(model: WindowModel, row: ActivityRow, on: WindowHandlers): TemplateResult {
  const { i18n } = model;
  const t: T = i18n.translate;
  const { view } = row;
  const percent = overallPercent(view);
  const detail = detailHtml(i18n, view);
  const line = progressLine(t, view);
  const title = rowTitle(t, row);
  const failed = jobPhase(view) === "failed";
  return html`<div class="hero-head">
      <span class="eyebrow ${failed ? "failed" : ""}">${t(failed ? "status.failed" : "hero.running")}</span>
      <h1 class="job-title" title="${title}">${title}</h1>
      <p class="job-status">${statusLine(view, i18n)}</p>
    </div>
    <div class="hero-body">
      <div
        class="progress-ring"
        role="progressbar"
        aria-valuemin="0"
        aria-valuemax="100"
        aria-valuenow="${percent}"
        aria-label="${t("hero.progress")}"
        style="${styleMap({ "--percent": String(percent) })}"
      >
        <div class="ring-disc">
          <strong class="ring-percent">${percent}%</strong>
          <span class="ring-label">${t("hero.progress")}</span>
        </div>
      </div>
      ${stageTrack(t, percent, jobPhase(view) === "live")}
    </div>
    <footer class="hero-footer">
      <div class="job-detail">
        ${detail === nothing ? nothing : html`<div class="detail-text">${detail}</div>`}
        ${line === undefined ? nothing : html`<small class="detail-line">${line}</small>`}
      </div>
      ${jobActions(model, row, on)}
    </footer>
    ${view.error ? html`<div class="error">${messageHtml(i18n, view.error)}</div>` : nothing}`;
}

function hero(model: WindowModel, on: WindowHandlers): TemplateResult {
  const t: T = model.i18n.translate;
  return html`<section class="hero" aria-live="polite">
    ${
      model.current
        ? runningJob(model, model.current, on)
        : html`<div class="hero-idle">
            <h1 class="hero-ready">${t("hero.ready")}</h1>
            <p class="hero-description">${t("hero.readyDescription")}</p>
          </div>`
    }
  </section>`;
}

function mediaPanel(model: WindowModel, on: WindowHandlers): TemplateResult | typeof nothing {
  const { state, message } = model.media;
  if (state !== "installing" && state !== "error") return nothing;
  const t: T = model.i18n.translate;
  return html`<section class="media-panel" aria-label="${t("media.panel")}" aria-live="polite">
    <div class="${state === "installing" ? "native-installing" : "error"}">
      ${state === "installing" ? html`<span class="spinner" aria-hidden="true"></span>` : nothing}
      <div>${panelMessageHtml(model.i18n, message)}</div>
    </div>
    ${
      state === "error"
        ? html`<button id="media-tools-install" class="primary-button" type="button" @click="${on.installMedia}">
            ${t("media.install")}
          </button>`
        : nothing
    }
  </section>`;
}

function nativeBody(model: WindowModel, on: WindowHandlers): TemplateResult {
  const t: T = model.i18n.translate;
  const { state, message } = model.native;
  if (state === "ready")
    return html`<p class="native-ready">${t("native.ready", { device: readyDevice(message) })}</p>`;
  if (state === "checking" || state === "installing") {
    return html`<p class="native-installing">
      <span class="spinner" aria-hidden="true"></span>
      <span>${t(state === "checking" ? "native.checking" : "native.installing")}</span>
    </p>`;
  }
  return html`<p class="native-title">${t("native.transcription")}</p>
    <div class="error">${panelMessageHtml(model.i18n, message)}</div>
    <button id="native-install" class="primary-button" type="button" @click="${on.installNative}">
      ${t("native.install")}
    </button>`;
}

function connectNotice(model: WindowModel): TemplateResult | typeof nothing {
  if (model.connectFailure === undefined) return nothing;
  return html`<div class="notice error" role="alert">
    <span>${model.i18n.translate("app.connectFailed")}</span>
    ${technicalDetails(model.i18n, model.connectFailure)}
  </div>`;
}

function rowTitle(t: T, row: ActivityRow): string {
  return row.kind === "cut" ? t("activity.cutTitle") : row.view.title;
}

function rowState(t: T, view: JobView): string {
  const phase = jobPhase(view);
  if (phase === "failed") return t("status.failed");
  if (phase === "done") return t("status.done");
  return `${overallPercent(view)}%`;
}

function activity(model: WindowModel): TemplateResult {
  const t: T = model.i18n.translate;
  return html`<section class="panel activity-panel">
    <h2>${t("activity.title")} <small>${t("activity.count", { count: model.rows.length })}</small></h2>
    <ul class="activity-list">
      ${
        model.rows.length === 0
          ? html`<li class="activity-row empty"><span>${t("activity.none")}</span><span>—</span></li>`
          : repeat(
              model.rows,
              (row) => `${row.kind}:${row.id}`,
              (row) => {
                const title = rowTitle(t, row);
                return html`<li class="activity-row">
                  <span class="activity-title" title="${title}">${title}</span>
                  <span class="activity-state">${rowState(t, row.view)}</span>
                </li>`;
              },
            )
      }
    </ul>
  </section>`;
}

export function windowTemplate(model: WindowModel, on: WindowHandlers): TemplateResult {
  const t: T = model.i18n.translate;
  // Under the title bar, which stays, everything scrolls when the window is shorter than its content.
  return html`${titlebar(model, on)}
    <div class="window-body">
      ${connectNotice(model)} ${hero(model, on)} ${mediaPanel(model, on)}
      <div class="below">
        <section id="native-engine" class="panel native-panel" tabindex="-1">
          <h2>${t("native.panel")} <small>${t("native.acceleration")}</small></h2>
          ${nativeBody(model, on)}
        </section>
        ${activity(model)}
      </div>
    </div>`;
}
