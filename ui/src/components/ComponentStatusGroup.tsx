// The drawer's read-only list of components: ticked when ready.

import type { SetupComponentStatus } from "../logic/records";

export function ComponentStatusGroup({ title, items }: { title: string; items: readonly SetupComponentStatus[] }) {
  if (items.length === 0) return null;
  return (
    <div className="drawer-setup-group">
      <div className="drawer-field-label">{title}</div>
      {items.map((item) => (
        <label className="checkbox-row checkbox-row--status" key={item.id}>
          <input
            type="checkbox"
            checked={item.ready}
            disabled
            readOnly
            aria-label={`${item.label}: ${item.ready ? "instalado" : "pendiente"}`}
          />
          <span>
            {item.label}
            <span className="drawer-component-detail">{item.detail}</span>
          </span>
        </label>
      ))}
    </div>
  );
}
