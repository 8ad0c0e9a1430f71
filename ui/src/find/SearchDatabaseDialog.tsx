// Search in Database: a text looked for in every column of every table of the current schema; a hit opens its
// table in a new tab filtered to exactly the matching rows.

import { useState } from "react";
import { SearchIcon, TableIcon } from "../controls/icons";
import { Modal } from "../controls/Modal";
import { errorText, type BackendApi } from "../frame/backend";
import type { SearchHit } from "../frame/types";
import { RAW_COLUMN, formatCount } from "../lib/tableData/tableData";
import type { OpenTableOptions } from "../host/contract";
import "./find.css";

export interface SearchDatabaseProps {
  api: BackendApi;
  sessionId: string;
  schema: string;
  toast: (text: string, isError?: boolean) => void;
  openTable: (schema: string, table: string, options?: OpenTableOptions) => void;
  onClose: () => void;
}

/** The table tab a hit opens: a new one, filtered by the hit's condition as raw SQL. */
export const hitTableOptions = (hit: SearchHit): OpenTableOptions => ({ newTab: true, filters: [{ column: RAW_COLUMN, op: "=", value: hit.whereSql }] });

export const matchingRows = (n: number) => `${formatCount(n)} matching row${n === 1 ? "" : "s"}`;

export function SearchDatabaseDialog({ api, sessionId, schema, toast, openTable, onClose }: SearchDatabaseProps) {
  const [text, setText] = useState("");
  const [hits, setHits] = useState<SearchHit[] | null>(null);
  const [searching, setSearching] = useState(false);

  const search = async () => {
    const term = text.trim();
    if (term === "" || searching) return;
    setSearching(true);
    try {
      setHits(await api.searchDatabase(sessionId, schema, term));
    } catch (e) {
      toast(errorText(e), true);
    } finally {
      setSearching(false);
    }
  };

  return (
    <Modal title={`Search in ${schema}`} width={520} onClose={onClose} className="search-db">
      <div className="search-db-row">
        <label className="find-field">
          <SearchIcon />
          <input
            className="input"
            autoFocus
            placeholder="Text to find in any column of any table"
            value={text}
            onChange={(ev) => setText(ev.target.value)}
            onKeyDown={(ev) => {
              if (ev.key === "Enter") {
                ev.preventDefault();
                void search();
              }
            }}
          />
        </label>
        <button type="button" className="btn primary" disabled={searching} onClick={() => void search()}>
          {searching ? "Searching…" : "Search"}
        </button>
      </div>
      {hits !== null ? (
        <div className="find-list" role="listbox">
          {hits.length === 0 ? (
            <div className="find-empty">No matches for “{text}”</div>
          ) : (
            hits.map((hit) => (
              <div
                key={hit.table}
                role="option"
                aria-selected={false}
                className="find-row search-hit"
                onClick={() => {
                  onClose();
                  openTable(schema, hit.table, hitTableOptions(hit));
                }}
              >
                <TableIcon />
                <span className="find-name">{hit.table}</span>
                <span className="find-kind">{matchingRows(hit.count)}</span>
              </div>
            ))
          )}
        </div>
      ) : null}
    </Modal>
  );
}
