// The drifting violet gradient behind the page.
export function GradientBackground() {
  return <div className="gradient-bg" aria-hidden="true" />;
}
