export function DropOverlay() {
  return (
    <div className="drop-overlay">
      <div className="drop-overlay-card">Suelta uno o varios archivos</div>
    </div>
  );
}
