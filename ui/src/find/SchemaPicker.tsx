// The schema picker: the session's schemas (databases on MySQL), filtered as typed; a pick switches to it.

import { useState } from "react";
import { DatabaseIcon, SearchIcon } from "../controls/icons";
import { Modal } from "../controls/Modal";
import { filterSchemas } from "../lib/find/fuzzy";
import type { SchemaPickerProps } from "../host/contract";
import "./find.css";

export function SchemaPicker({ title, schemas, current, onClose, onPick }: SchemaPickerProps) {
  const [filter, setFilter] = useState("");
  const shown = filterSchemas(schemas, filter);
  const pick = (name: string | undefined) => {
    if (name === undefined) return;
    if (name === current) onClose();
    else onPick(name);
  };
  return (
    <Modal title={title} width={360} onClose={onClose} className="schema-picker">
      <label className="find-field">
        <SearchIcon />
        <input
          className="input"
          autoFocus
          placeholder="Search..."
          value={filter}
          onChange={(ev) => setFilter(ev.target.value)}
          onKeyDown={(ev) => {
            if (ev.key === "Enter") {
              ev.preventDefault();
              pick(shown[0]);
            }
          }}
        />
      </label>
      <div className="find-list" role="listbox">
        {shown.map((name) => (
          <div key={name} role="option" aria-selected={name === current} className={name === current ? "find-row highlight" : "find-row"} onClick={() => pick(name)}>
            <DatabaseIcon />
            <span className="find-name">{name}</span>
          </div>
        ))}
      </div>
    </Modal>
  );
}
