// One caption line: its times in seconds and its text on one line, spaces collapsed.
export interface CaptionCue {
  start: number;
  end: number;
  text: string;
}
