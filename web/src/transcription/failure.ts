// The one reading of a thrown value that every failure text of the runtime quotes.
export const NO_MESSAGE = "erro sem mensagem";

export function failureMessage(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  const text = String(error);
  return text || NO_MESSAGE;
}
