import { useEffect, useRef } from "react";
import { MinusIcon, PlusIcon } from "../controls/icons";
import { FILTER_OPERATORS, RAW_COLUMN, valuePlaceholder, type FilterRow } from "../lib/tableData/tableData";

export interface FilterBarProps {
  rows: readonly FilterRow[];
  columns: readonly string[];
  mod: string;
  onChange: (id: number, change: Partial<Omit<FilterRow, "id">>) => void;
  onApply: () => void;
  onRemove: (id: number) => void;
  onAdd: (afterId: number) => void;
  onClear: () => void;
  onClose: () => void;
}

const isFilterField = (el: Element) =>
  el.tagName === "SELECT" || (el.tagName === "INPUT" && (el as HTMLInputElement).type !== "checkbox");

// The filter rows of a table tab: all of them combined with AND when applied.
export function FilterBar({ rows, columns, mod, onChange, onApply, onRemove, onAdd, onClear, onClose }: FilterBarProps) {
  return (
    <div
      className="filter-bar"
      onKeyDown={(ev) => {
        // Enter applies from the value fields and the lists; on a button it presses that button as usual.
        if (ev.key === "Enter" && isFilterField(ev.target as Element)) {
          ev.preventDefault();
          onApply();
        } else if (ev.key === "Escape") {
          ev.preventDefault();
          ev.stopPropagation();
          onClose();
        }
      }}
    >
      {rows.map((row) => (
        <FilterRowView key={row.id} row={row} columns={columns} onChange={onChange} onApply={onApply} onRemove={onRemove} onAdd={onAdd} />
      ))}
      <div className="filter-foot">
        <span className="faint">Show/hide: {mod}F · Apply: ↩ · Close: Esc · all filters are combined with AND</span>
        <span className="spacer" />
        <button type="button" className="btn small" onClick={onClear}>
          Clear
        </button>
        <button type="button" className="btn small primary" onClick={onApply}>
          Apply All
        </button>
      </div>
    </div>
  );
}

function FilterRowView({
  row,
  columns,
  onChange,
  onApply,
  onRemove,
  onAdd,
}: {
  row: FilterRow;
  columns: readonly string[];
  onChange: FilterBarProps["onChange"];
  onApply: () => void;
  onRemove: (id: number) => void;
  onAdd: (afterId: number) => void;
}) {
  const value = useRef<HTMLInputElement>(null);
  // The value field takes the focus when its row appears.
  useEffect(() => {
    value.current?.focus();
  }, []);
  const raw = row.column === RAW_COLUMN;
  const field = valuePlaceholder(row);
  return (
    <div className="filter-row">
      <input type="checkbox" checked={row.enabled} title="Enabled" onChange={(ev) => onChange(row.id, { enabled: ev.target.checked })} />
      <select className="input filter-column" value={row.column} onChange={(ev) => onChange(row.id, { column: ev.target.value })}>
        <option value={RAW_COLUMN}>Raw SQL</option>
        {columns.map((c) => (
          <option key={c} value={c}>
            {c}
          </option>
        ))}
        {!raw && row.column !== "" && !columns.includes(row.column) ? <option value={row.column}>{row.column}</option> : null}
      </select>
      {raw ? null : (
        <select className="input filter-op" value={row.op} onChange={(ev) => onChange(row.id, { op: ev.target.value })}>
          {FILTER_OPERATORS.map((o) => (
            <option key={o.op} value={o.op}>
              {o.op}
            </option>
          ))}
        </select>
      )}
      <input
        ref={value}
        className={raw ? "input filter-value mono" : "input filter-value"}
        value={row.value}
        placeholder={field.placeholder}
        disabled={field.disabled}
        spellCheck={false}
        onChange={(ev) => onChange(row.id, { value: ev.target.value })}
      />
      <button type="button" className="btn small" onClick={onApply}>
        Apply
      </button>
      <button type="button" className="btn small icon" title="Remove filter" onClick={() => onRemove(row.id)}>
        <MinusIcon />
      </button>
      <button type="button" className="btn small icon" title="Add filter" onClick={() => onAdd(row.id)}>
        <PlusIcon />
      </button>
    </div>
  );
}
