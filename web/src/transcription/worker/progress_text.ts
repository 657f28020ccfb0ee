// The model-loading progress line; the Kick job controller reads the
// percentage back out of it.

export interface LibraryProgress {
  status?: string;
  file?: string;
  progress?: number;
  loaded?: number;
  total?: number;
}

const oneDecimal = (value: unknown, divisor = 1) =>
  typeof value === "number" && Number.isFinite(value) ? (value / divisor).toFixed(1) : "?";

export function progressText(report: LibraryProgress): string {
  const status = String(report.status ?? "");
  if (status === "progress") {
    const mb = 1024 * 1024;
    return `${report.file}: ${oneDecimal(report.progress)}% (${oneDecimal(report.loaded, mb)}MB / ${oneDecimal(report.total, mb)}MB)`;
  }
  return report.file ? `${status}: ${report.file}` : status;
}
