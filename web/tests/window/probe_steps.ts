// Test build only: the channel between a window test and a probe of the page.
// The probe takes each new step from the test's loopback server (GET /step)
// and posts what it saw, under the step's id (POST /report).

const STEP_POLL_MS = 200;

export interface ProbeStep {
  id?: number;
}

export function followProbeSteps<Step extends ProbeStep>(
  origin: string,
  take: (step: Step) => Promise<Record<string, unknown>>,
): void {
  let done = 0;
  const next = async () => {
    try {
      const step = (await (await fetch(`${origin}/step`)).json()) as Step;
      if (step.id !== undefined && step.id > done) {
        done = step.id;
        const report = await take(step);
        await fetch(`${origin}/report`, { method: "POST", body: JSON.stringify({ id: step.id, ...report }) });
      }
    } catch {
      // The test's server may not answer yet; the next poll asks again.
    }
    setTimeout(() => void next(), STEP_POLL_MS);
  };
  void next();
}
