// The right panel of the workspace: the focused row of the current tab, field by field, edited in place when
// the tab allows it, and the table information of a table tab.

import { useEffect, useState } from "react";
import { SearchIcon } from "../controls/icons";
import { DEFAULT_MARKER } from "../lib/edits/editBuffer";
import type { Cell } from "../lib/types";
import { fieldChanged, fieldMatches, fieldPlaceholder, fieldShape, infoValue, selectedLine } from "../lib/inspect/inspect";
import type { RowDetails } from "../host/contract";
import "./details.css";

export function DetailsPane({ details }: { details: RowDetails | null }) {
  const [mode, setMode] = useState<"details" | "info">("details");
  const [filter, setFilter] = useState("");
  const info = details?.info ?? [];
  const infoFields = info
    .filter(([key]) => fieldMatches(key, filter))
    .map(([key, value]) => <FieldEditor key={`i:${key}`} name={key} type="" value={infoValue(value)} editable={false} onChange={() => {}} />);

  let body;
  if (mode === "info") {
    body = info.length > 0 ? infoFields : <div className="details-empty">Select a table to see its info</div>;
  } else if (details?.row) {
    const row = details.row;
    const count = details.selectedCount ?? 1;
    body = (
      <>
        {count > 1 ? <div className="details-count">{selectedLine(count)}</div> : null}
        {details.columns.map((col, i) =>
          fieldMatches(col.name, filter) ? (
            <FieldEditor
              key={`c:${i}:${col.name}`}
              name={col.name}
              type={col.typeName}
              value={row[i] ?? null}
              editable={details.editable}
              onChange={(v) => details.onChange?.(i, v)}
            />
          ) : null,
        )}
      </>
    );
  } else if (info.length > 0) {
    body = infoFields;
  } else {
    body = <div className="details-empty">No row selected</div>;
  }

  return (
    <div className="details-view">
      <div className="details-head">
        <div className="segmented">
          <button type="button" className={mode === "details" ? "active" : ""} onClick={() => setMode("details")}>
            Details
          </button>
          <button type="button" className={mode === "info" ? "active" : ""} onClick={() => setMode("info")}>
            Info
          </button>
        </div>
        <div className="search details-search">
          <SearchIcon />
          <input className="input" placeholder="Search for field..." value={filter} spellCheck={false} onChange={(ev) => setFilter(ev.target.value)} />
        </div>
      </div>
      <div className="details-body">{body}</div>
    </div>
  );
}

export interface FieldEditorProps {
  name: string;
  type: string;
  value: Cell;
  editable: boolean;
  onChange: (value: Cell) => void;
}

/**
 * One field: a line with the name and type, then the value in a one-line field or, for a long or multi-line
 * value, a text area. Leaving it (or Enter in the one-line field) reports a changed text; Escape puts the value
 * back. A pending DEFAULT shows as an empty field with the placeholder "DEFAULT".
 */
export function FieldEditor({ name, type, value, editable, onChange }: FieldEditorProps) {
  const isDefault = value === DEFAULT_MARKER;
  const base = isDefault ? "" : (value ?? "");
  const [text, setText] = useState(base);
  useEffect(() => {
    setText(base);
  }, [base, value]);
  const shape = fieldShape(isDefault ? "" : value);
  const placeholder = isDefault ? "DEFAULT" : fieldPlaceholder(value, shape.multiline);
  const commit = (t: string) => {
    if (fieldChanged(t, isDefault ? null : value)) onChange(t);
  };
  return (
    <div className="field">
      <div className="field-label">
        <span className="field-name">{name}</span>
        <span className="faint field-type">{type}</span>
      </div>
      <div className="field-value">
        {shape.multiline ? (
          <textarea
            className="input mono"
            rows={shape.rows}
            value={text}
            placeholder={placeholder}
            readOnly={!editable}
            spellCheck={false}
            onChange={(ev) => setText(ev.target.value)}
            onKeyDown={(ev) => ev.stopPropagation()}
            onBlur={(ev) => commit(ev.currentTarget.value)}
          />
        ) : (
          <input
            className="input mono"
            value={text}
            placeholder={placeholder}
            readOnly={!editable}
            spellCheck={false}
            onChange={(ev) => setText(ev.target.value)}
            onKeyDown={(ev) => {
              ev.stopPropagation();
              if (ev.key === "Enter") commit(ev.currentTarget.value);
              else if (ev.key === "Escape") setText(base);
            }}
            onBlur={(ev) => commit(ev.currentTarget.value)}
          />
        )}
        {editable ? (
          <button type="button" className="btn small icon field-null" title="Set NULL" disabled={value === null} onClick={() => onChange(null)}>
            ∅
          </button>
        ) : null}
      </div>
    </div>
  );
}
