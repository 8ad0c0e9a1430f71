// Stand-in for a view that is built elsewhere: a plain text query tab until the SQL editor is plugged in. It
// registers what it can do and nothing more.

import { useEffect, useRef } from "react";
import type { QueryTabProps } from "./extensions";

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
