// The events that a piece of work emits, handed out as they happen while it runs rather than once it has ended.

// Yields each event `start`'s work emits, then returns what the work gives or throws its error. With `stop`, a
// consumer that stops reading early stops the work and gets control back only once it has ended.
export async function* eventsWhile<E, T>(
  start: (emit: (event: E) => void) => Promise<T>,
  stop?: () => void,
): AsyncGenerator<E, T, void> {
  const queue: E[] = [];
  let wake = () => undefined as void;
  const work = start((event) => {
    queue.push(event);
    wake();
  });
  let settled = false;
  const ended = work.then(
    () => void (settled = true),
    () => void (settled = true),
  );
  try {
    for (;;) {
      // The queue is looked at and the wake set in one step, so no event can slip in between.
      while (queue.length) yield queue.shift()!;
      if (settled) return await work;
      await Promise.race([ended, new Promise<void>((resolve) => (wake = resolve))]);
    }
  } finally {
    if (stop) {
      stop();
      await work;
    }
  }
}
