import { memo, useLayoutEffect, useRef } from "react";
import { TrashIcon } from "../controls/icons";
import { CONSOLE_EMPTY, consoleCount, consoleStatement, consoleTime, type ConsoleEntry } from "../lib/workspace/records";

// The log of the statements this window ran, newest at the bottom; the text is selectable.
export const ConsolePanel = memo(function ConsolePanel({
  entries,
  height,
  onClear,
}: {
  entries: readonly ConsoleEntry[];
  height: number;
  onClear: () => void;
}) {
  const log = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = log.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [entries]);
  return (
    <section className="console" style={{ height }}>
      <div className="console-log selectable" ref={log}>
        {entries.length === 0 ? (
          <div className="console-empty">{CONSOLE_EMPTY}</div>
        ) : (
          entries.map((e, i) => (
            <div className="console-entry" key={i}>
              <div className="console-at">-- {consoleTime(e.at)}</div>
              <div className="console-sql">{consoleStatement(e.sql)}</div>
            </div>
          ))
        )}
      </div>
      <div className="console-foot">
        <button type="button" className="icon-btn" title="Clear console" onClick={onClear}>
          <TrashIcon size={12} />
        </button>
        <span className="console-count">{consoleCount(entries.length)}</span>
      </div>
    </section>
  );
});
