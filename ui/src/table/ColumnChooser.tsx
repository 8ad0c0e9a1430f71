import { useEffect, useRef, useState } from "react";
import { hideAll } from "../lib/tableData/tableData";

export interface ColumnChooserProps {
  columns: readonly string[];
  hidden: ReadonlySet<string>;
  onChange: (hidden: ReadonlySet<string>) => void;
}

// The "Columns" button and its pop-over: which page columns the grid shows.
export function ColumnChooser({ columns, hidden, onChange }: ColumnChooserProps) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const close = (ev: MouseEvent) => {
      if (box.current && !box.current.contains(ev.target as Node)) setOpen(false);
    };
    // Attached once the opening click has passed, so that click does not close it again.
    const t = setTimeout(() => window.addEventListener("mousedown", close), 0);
    return () => {
      clearTimeout(t);
      window.removeEventListener("mousedown", close);
    };
  }, [open]);

  return (
    <div className="column-chooser" ref={box}>
      <button type="button" className={hidden.size > 0 ? "btn small on" : "btn small"} onClick={() => setOpen((o) => !o)}>
        Columns
      </button>
      {open ? (
        <div className="popover chooser-pop">
          <div className="row chooser-actions">
            <button type="button" className="btn small" onClick={() => onChange(new Set())}>
              Show all
            </button>
            <button type="button" className="btn small" onClick={() => onChange(hideAll(columns))}>
              Hide all
            </button>
          </div>
          {columns.map((c) => (
            <label key={c} className="check popover-item chooser-item">
              <input
                type="checkbox"
                checked={!hidden.has(c)}
                onChange={(ev) => {
                  const next = new Set(hidden);
                  if (ev.target.checked) next.delete(c);
                  else next.add(c);
                  onChange(next);
                }}
              />
              {c}
            </label>
          ))}
        </div>
      ) : null}
    </div>
  );
}
