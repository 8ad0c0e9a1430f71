// Open Anything: a table, view, function or saved query of the current schema and profile, found by a loosely
// typed name (lib/find/fuzzy.ts) and opened from the keyboard.

import { useEffect, useMemo, useRef, useState } from "react";
import { FunctionIcon, QueryIcon, SearchIcon, TableIcon, ViewIcon } from "../controls/icons";
import { Modal } from "../controls/Modal";
import { candidatesOf, moveHighlight, rankCandidates, type Candidate, type CandidateKind } from "../lib/find/fuzzy";
import type { SavedQuery } from "../lib/workspace/records";
import type { SchemaObjects } from "../lib/types";
import type { OpenTableOptions } from "../host/contract";
import "./find.css";

const ICONS: Record<CandidateKind, typeof TableIcon> = { table: TableIcon, view: ViewIcon, function: FunctionIcon, query: QueryIcon };

export interface OpenAnythingProps {
  objects: SchemaObjects;
  schema: string;
  saved: readonly SavedQuery[];
  onClose: () => void;
  openTable: (schema: string, table: string, options?: OpenTableOptions) => void;
  openQuery: (sql: string, title?: string) => void;
}

export function OpenAnythingDialog({ objects, schema, saved, onClose, openTable, openQuery }: OpenAnythingProps) {
  const [query, setQuery] = useState("");
  const [at, setAt] = useState(0);
  const shown = useMemo(() => rankCandidates(query, candidatesOf(objects, saved)), [query, objects, saved]);
  const list = useRef<HTMLDivElement>(null);

  useEffect(() => {
    list.current?.querySelector(".oa-row.highlight")?.scrollIntoView({ block: "nearest" });
  }, [at]);

  const choose = (c: Candidate | undefined) => {
    if (!c) return;
    onClose();
    if (c.kind === "query") openQuery(c.sql ?? "", c.name);
    else if (c.kind === "table" || c.kind === "view") openTable(schema, c.name, { newTab: true });
  };

  return (
    <Modal width={520} onClose={onClose} className="open-anything">
      <label className="find-field">
        <SearchIcon />
        <input
          className="input oa-input"
          autoFocus
          placeholder="Open table, view or saved query..."
          value={query}
          onChange={(ev) => {
            setQuery(ev.target.value);
            setAt(0);
          }}
          onKeyDown={(ev) => {
            if (ev.key === "ArrowDown" || ev.key === "ArrowUp") {
              ev.preventDefault();
              setAt((i) => moveHighlight(i, ev.key === "ArrowDown" ? 1 : -1, shown.length));
            } else if (ev.key === "Enter") {
              ev.preventDefault();
              choose(shown[at]);
            }
          }}
        />
      </label>
      <div className="find-list oa-list" ref={list} role="listbox">
        {shown.length === 0 ? (
          <div className="find-empty">Nothing matches “{query}”</div>
        ) : (
          shown.map((c, i) => {
            const Icon = ICONS[c.kind];
            return (
              <div
                key={`${c.kind}:${c.name}:${i}`}
                role="option"
                aria-selected={i === at}
                className={i === at ? "find-row oa-row highlight" : "find-row oa-row"}
                onMouseMove={() => setAt(i)}
                onClick={() => choose(c)}
              >
                <Icon />
                <span className="find-name">{c.name}</span>
                <span className="find-kind">{c.kind}</span>
              </div>
            );
          })
        )}
      </div>
    </Modal>
  );
}
