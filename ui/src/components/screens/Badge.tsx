// The verdict or kind line at the top of a screen; its tooltip is the text itself unless given.
export function Badge({ text, tooltip }: { text: string; tooltip?: string }) {
  return (
    <p className="slog-detection-badge" title={tooltip ?? text}>
      {text}
    </p>
  );
}
