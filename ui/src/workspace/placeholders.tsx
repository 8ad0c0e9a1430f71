// Stand-ins for views that are built elsewhere: the table tab until the table data view is plugged in, and a
// plain text query tab until the SQL editor is. Both register what they can do and nothing more.

import { useEffect, useRef } from "react";
import { TableIcon, ViewIcon } from "../controls/icons";
import type { QueryTabProps, TableTabProps } from "./extensions";

export function TablePlaceholderTab({ schema, table, isView, initialView, register }: TableTabProps) {
  useEffect(() => register({}), [register]);
  const Icon = isView ? ViewIcon : TableIcon;
  return (
    <div className="empty tab-placeholder">
      <Icon size={40} />
      <div className="tab-placeholder-name">{table}</div>
      <div className="faint">
        {schema} · {isView ? "view" : "table"}
        {initialView === "structure" ? " · structure" : ""}
      </div>
    </div>
  );
}

/** The query tab's text as plain editable text; saving goes to the save-query dialog. */
export function PlainQueryTab({ initialSql, active, onSqlChange, onSaveQuery, register }: QueryTabProps) {
  const area = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    register({ save: () => onSaveQuery(area.current?.value ?? "") });
  }, [register, onSaveQuery]);
  useEffect(() => {
    if (active) area.current?.focus();
  }, [active]);
  return (
    <textarea
      ref={area}
      className="plain-query mono"
      defaultValue={initialSql}
      spellCheck={false}
      onChange={(ev) => onSqlChange(ev.target.value)}
    />
  );
}
