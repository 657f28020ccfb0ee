// Test build only: the window's probe. It takes steps from the test's
// loopback server (a language to switch to, a control to press, the details
// to open), and reports what the window then shows: its size and language,
// the hero's texts and buttons, the running animations, and every control
// that cannot be reached (outside the window after scrolling to it, or covered
// or clipped at its centre).

import { followProbeSteps, type ProbeStep } from "./probe_steps";

declare const __VARNET_TEST_PROBE_ORIGIN__: string;

const SETTLE_MS = 400;

interface Step extends ProbeStep {
  locale?: string;
  click?: string;
  openDetails?: boolean;
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
const texts = (selector: string) => [...document.querySelectorAll<HTMLElement>(selector)].map((e) => e.innerText);

function controlName(control: HTMLElement): string {
  return control.id || control.getAttribute("aria-label") || control.innerText.trim() || control.tagName;
}

// Scrolling into view moves boxes that the user cannot scroll too (overflow hidden): such a move means
// the control is out of reach. They are put back.
function scrolledHiddenBoxes(control: HTMLElement): boolean {
  let moved = false;
  for (let box: Element | null = control.parentElement; box; box = box.parentElement) {
    const style = getComputedStyle(box);
    const hidden = [style.overflowX, style.overflowY].some((overflow) => overflow === "hidden" || overflow === "clip");
    if (hidden && (box.scrollLeft !== 0 || box.scrollTop !== 0)) {
      moved = true;
      box.scrollTo(0, 0);
    }
  }
  return moved;
}

function unreachableControls(): string[] {
  const problems: string[] = [];
  for (const control of document.querySelectorAll<HTMLElement>("#app button, #app select, #app summary")) {
    control.scrollIntoView({ block: "nearest", inline: "nearest" });
    const box = control.getBoundingClientRect();
    const hiddenMove = scrolledHiddenBoxes(control);
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    const inside =
      box.width > 0 && box.left >= 0 && box.top >= 0 && box.right <= innerWidth && box.bottom <= innerHeight;
    if (hiddenMove || !inside || !hit || !(hit === control || control.contains(hit))) {
      problems.push(
        `${controlName(control)} at ${Math.round(box.left)},${Math.round(box.top)} ${Math.round(box.width)}x${Math.round(box.height)}`,
      );
    }
  }
  document.querySelector(".window-body")?.scrollTo(0, 0);
  return problems;
}

async function take(step: Step): Promise<Record<string, unknown>> {
  if (step.locale) {
    const select = document.getElementById("language-selector") as HTMLSelectElement;
    select.value = step.locale;
    select.dispatchEvent(new Event("change", { bubbles: true }));
  }
  if (step.click) document.querySelector<HTMLElement>(step.click)?.click();
  await sleep(SETTLE_MS);
  if (step.openDetails) for (const details of document.querySelectorAll("details")) details.open = true;
  await sleep(SETTLE_MS);
  return {
    size: [innerWidth, innerHeight],
    lang: document.documentElement.lang,
    eyebrow: texts(".eyebrow"),
    status: texts(".job-status"),
    hero: texts(".hero"),
    actions: [...document.querySelectorAll<HTMLElement>(".job-action")].map((button) => button.dataset.action),
    notice: texts(".notice"),
    activity: texts(".activity-state"),
    animations: document.getAnimations().map((animation) => (animation as CSSAnimation).animationName),
    update: document.getElementById("update-varnet") !== null,
    unreachable: unreachableControls(),
  };
}

export function startLayoutProbe(): void {
  const origin = __VARNET_TEST_PROBE_ORIGIN__;
  if (origin) followProbeSteps(origin, take);
}
