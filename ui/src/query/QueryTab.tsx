// The query tab: the SQL editor over the result area. Run Current and Run All split the text into statements,
// ask first in safe mode when one of them may write, send them one at a time with the chosen row limit and
// show every result set ("Result n" tabs) or the messages. The tab's state is one reducer
// (lib/query/queryTab.ts) and the run's rules are lib/query/run.ts; this file dispatches and renders.

import { useEffect, useRef, type MouseEvent as ReactMouseEvent, type PointerEvent as ReactPointerEvent } from "react";
import type { MenuItem } from "../controls/ContextMenu";
import { ChevronDownIcon } from "../controls/icons";
import { ConfirmDialog } from "../controls/Modal";
import { useMachine } from "../controls/useMachine";
import { beautify as beautifyEditor, SqlEditor, type SqlEditorHandle } from "../editor/SqlEditor";
import { errorText, type BackendApi } from "../frame/backend";
import { writeClipboard } from "../grid/clipboard";
import { DataGrid } from "../grid/DataGrid";
import { toJson, toSqlInsert, toTsv } from "../lib/formats/rowFormats";
import type { GridSelection } from "../lib/grid/gridSelection";
import { rowAt } from "../lib/grid/rowList";
import { entryShown, initialQueryTab, queryTabReducer } from "../lib/query/queryTab";
import {
  confirmationText,
  countText,
  entryLine,
  LIMIT_CHOICES,
  resultTabs,
  runAllStatements,
  runCurrentStatements,
  runStatements,
  totalTimeText,
  type RunEntry,
} from "../lib/query/run";
import { exportDialogOptions, exportedRows, RESULT_FORMATS, resultText, type ResultFormat } from "../lib/query/export";
import { modKeyLabel } from "../lib/settings/settingsStore";
import { formatCount } from "../lib/tableData/tableData";
import type { Cell } from "../lib/types";
import { useSettings } from "../settings/store";
import type { QueryTabProps, WorkspaceContextValue } from "../host/contract";
import "./query.css";

/** What the tab needs of the workspace. */
export type QueryHost = Pick<
  WorkspaceContextValue,
  "sessionId" | "driver" | "objects" | "safeMode" | "log" | "addHistory" | "toast" | "setMenu" | "setLoading"
>;

export function QueryTab(props: QueryTabProps & { host: QueryHost; api: BackendApi }) {
  const { initialSql, autoRun, active, onSqlChange, onDetails, register, onSaveQuery, host, api } = props;
  const settings = useSettings();
  const mod = modKeyLabel(navigator.userAgent);
  const editor = useRef<SqlEditorHandle>(null);
  const root = useRef<HTMLDivElement>(null);
  const [state, dispatch, current] = useMachine(queryTabReducer, initialQueryTab);
  const { cursor, limit, run, shown, view, running, confirmation, selection, split, runMenu } = state;

  // Callbacks read the newest inputs when they fire.
  const latest = useRef({ host, api });
  latest.current = { host, api };
  const driver = host.driver;

  const execute = async (statements: readonly string[], confirmed: boolean) => {
    const { host: h, api: a } = latest.current;
    const before = current().started;
    dispatch({ type: "run", statements, confirmed, safeMode: h.safeMode, driver: h.driver });
    // Nothing to run, or the safe-mode question is asked first.
    if (current().started === before) return;
    h.setLoading(1);
    const started = performance.now();
    let outcome = null;
    try {
      outcome = await runStatements(statements, {
        driver: h.driver,
        limit: current().limit,
        execute: (sql) => a.execute(h.sessionId, sql),
        log: h.log,
        addHistory: h.addHistory,
        errorText,
      });
    } finally {
      dispatch({ type: "ran", outcome, elapsedMs: performance.now() - started });
      h.setLoading(-1);
    }
    if (outcome.refreshObjects) window.dispatchEvent(new Event("tabulo:refresh-objects"));
  };

  const runCurrent = () => {
    const e = editor.current;
    if (!e) return;
    void execute(runCurrentStatements(e.getValue(), e.getSelection(), latest.current.host.driver), false);
  };
  const runAll = () => {
    const e = editor.current;
    if (e) void execute(runAllStatements(e.getValue(), latest.current.host.driver), false);
  };
  const save = () => onSaveQuery(editor.current?.getValue() ?? "");
  const beautify = () => {
    const e = editor.current;
    if (!e) return;
    const failed = beautifyEditor(e, latest.current.host.driver, settings.uppercaseKeywords);
    if (failed !== null) latest.current.host.toast(`Could not format: ${failed}`, true);
  };
  const find = () => editor.current?.find();

  useEffect(() => {
    register({ runCurrent, runAll, reload: runCurrent, save, beautify, find });
  });

  // One moment after opening: the editor takes the focus and an auto-run tab runs.
  useEffect(() => {
    const t = window.setTimeout(() => {
      editor.current?.focus();
      if (autoRun) runAll();
    }, 0);
    return () => window.clearTimeout(t);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const entries = run?.entries ?? [];
  const entry: RunEntry | undefined = entryShown(state);
  const result = entry?.result;
  const hasColumns = (result?.columns.length ?? 0) > 0;

  // The details pane follows the focused row of the shown result while the tab is active.
  useEffect(() => {
    if (!active) return;
    const focusRow = selection.focus && result ? (rowAt(result.rows, selection.focus.r) ?? null) : null;
    onDetails({ columns: result && focusRow ? result.columns : [], row: focusRow ? [...focusRow] : null, editable: false });
  }, [active, result, selection, onDetails]);

  const tables = [...host.objects.tables, ...host.objects.views];

  const selectedRows = (sel: GridSelection): Cell[][] =>
    result ? sel.rows.flatMap((i) => (i < result.rows.length ? [[...(rowAt(result.rows, i) ?? [])]] : [])) : [];

  const cellMenu = (ev: ReactMouseEvent, r: number, c: number, sel: GridSelection) => {
    if (!result) return;
    const column = result.columns[c];
    const rows = () => selectedRows(sel);
    const copy = (text: () => string) => () => writeClipboard(text());
    const items: MenuItem[] = [
      {
        label: "Copy",
        kbd: `${mod}C`,
        onClick: copy(() => {
          if (sel.rows.length > 1) return toTsv(rows());
          const row = sel.rows.length > 0 ? rowAt(result.rows, r) : undefined;
          return row?.[c] ?? "NULL";
        }),
      },
      { label: "Copy Row as TSV", onClick: copy(() => toTsv(rows())) },
      { label: "Copy Row as JSON", onClick: copy(() => toJson(result.columns, rows())) },
      { label: "Copy Row as SQL INSERT", onClick: copy(() => toSqlInsert(latest.current.host.driver, "result", result.columns, rows())) },
      { label: "Copy Column Name", onClick: copy(() => column?.name ?? "") },
    ];
    latest.current.host.setMenu({ x: ev.clientX, y: ev.clientY, items });
  };

  // The shown result to a file: the save dialog, then the text written; a cancel ends it quietly.
  const exportResult = (format: ResultFormat) => {
    if (!result || result.columns.length === 0) return;
    const { host: h, api: a } = latest.current;
    a.pickPath("save", exportDialogOptions(format))
      .then(async (path) => {
        if (path === null) return;
        await a.writeTextFile(path, resultText(format, result, h.driver));
        h.toast(exportedRows(result.rows.length));
      })
      .catch((e: unknown) => h.toast(errorText(e), true));
  };
  const exportMenu = (ev: ReactMouseEvent<HTMLButtonElement>) => {
    const box = ev.currentTarget.getBoundingClientRect();
    const items: MenuItem[] = RESULT_FORMATS.map(({ format, label }) => ({ label, onClick: () => exportResult(format) }));
    latest.current.host.setMenu({ x: box.left, y: box.top - 8 - items.length * 26, items });
  };

  const startSplitDrag = (ev: ReactPointerEvent) => {
    if (ev.target !== ev.currentTarget || ev.button !== 0) return;
    ev.preventDefault();
    const box = root.current?.getBoundingClientRect();
    if (!box) return;
    const move = (e: PointerEvent) => dispatch({ type: "split", share: (e.clientY - box.top) / box.height, heightPx: box.height });
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const tabsOfResults = resultTabs(entries);
  const failed = entry?.error !== undefined;
  const statusText = () => {
    if (hasColumns && result) {
      const n = result.rows.length;
      return selection.rows.length > 1 ? `${selection.rows.length} of ${formatCount(n)} rows selected` : countText(n);
    }
    return failed ? "Query failed" : "";
  };

  return (
    <div className="query-tab" ref={root}>
      <div className="query-editor-pane" style={{ height: `${split * 100}%`, minHeight: 60 }}>
        <div className="query-editor">
          <SqlEditor
            ref={editor}
            value={initialSql}
            driver={driver}
            tables={tables}
            uppercaseKeywords={settings.uppercaseKeywords}
            closeBrackets={settings.closeBrackets}
            onChange={onSqlChange}
            onCursor={(line, column, position) => dispatch({ type: "cursor", line, column, position })}
            onRunCurrent={runCurrent}
            onRunAll={runAll}
            onBeautify={beautify}
            onSave={save}
          />
        </div>
        <div className="query-bar" onPointerDown={startSplitDrag}>
          <span className="mono query-cursor">
            line {cursor.line}, column {cursor.column}, location {cursor.position}
          </span>
          <span className="spacer" onPointerDown={startSplitDrag} />
          <select
            className="input query-limit"
            title="Append LIMIT to SELECTs"
            value={limit === null ? "" : String(limit)}
            onChange={(ev) => dispatch({ type: "limit", limit: ev.target.value === "" ? null : Number(ev.target.value) })}
          >
            {LIMIT_CHOICES.map((n) => (
              <option key={n ?? "none"} value={n === null ? "" : String(n)}>
                {n === null ? "No limit" : `Limit ${n}`}
              </option>
            ))}
          </select>
          <button type="button" className="btn small" onClick={beautify}>
            {`Beautify ${mod}I`}
          </button>
          <span className="run-split">
            <button type="button" className="btn small primary run-current" disabled={running > 0} onClick={runCurrent}>
              {running > 0 ? "Running…" : `Run Current ${mod}↵`}
            </button>
            <button type="button" className="btn small primary icon" title="More run options" aria-label="More run options" onClick={() => dispatch({ type: "runMenu", open: !current().runMenu })}>
              <ChevronDownIcon />
            </button>
            {runMenu ? (
              <div className="run-menu" role="menu" onMouseLeave={() => dispatch({ type: "runMenu", open: false })}>
                <button
                  type="button"
                  role="menuitem"
                  onClick={() => {
                    dispatch({ type: "runMenu", open: false });
                    runCurrent();
                  }}
                >
                  <span>Run Current</span>
                  <kbd>{`${mod}↵`}</kbd>
                </button>
                <button
                  type="button"
                  role="menuitem"
                  onClick={() => {
                    dispatch({ type: "runMenu", open: false });
                    runAll();
                  }}
                >
                  <span>Run All</span>
                  <kbd>{`${mod}⇧↵`}</kbd>
                </button>
              </div>
            ) : null}
          </span>
        </div>
      </div>
      <div className="query-results">
        {tabsOfResults.length > 0 ? (
          <div className="result-tabs" role="tablist">
            {tabsOfResults.map((i, n) => (
              <button
                key={i}
                type="button"
                role="tab"
                className={i === shown && view === "data" ? "result-tab active" : "result-tab"}
                onClick={() => dispatch({ type: "showResult", entry: i })}
              >
                Result {n + 1}
              </button>
            ))}
          </div>
        ) : null}
        <div className="query-result-body">
          {run && (view === "message" || !hasColumns) ? (
            <div className="message-list selectable">
              {entries.map((e, i) => (
                <div key={i} className="message-entry">
                  <pre className="mono message-sql">{e.sql}</pre>
                  <div className={e.error !== undefined ? "message-error" : "message-ok"}>{entryLine(e)}</div>
                </div>
              ))}
            </div>
          ) : run && result ? (
            <DataGrid
              columns={result.columns}
              rows={result.rows}
              rowNumbers
              dataKey={`${shown}-${run.elapsedMs}`}
              onSelectionChange={(sel) => dispatch({ type: "selection", selection: sel })}
              onContextMenu={cellMenu}
            />
          ) : (
            <div className="empty">Run a query to see results</div>
          )}
        </div>
        <div className="table-bar">
          <div className="segmented">
            <button type="button" className={view === "data" ? "active" : ""} onClick={() => dispatch({ type: "view", view: "data" })}>
              Data
            </button>
            <button type="button" className={view === "message" ? "active" : ""} onClick={() => dispatch({ type: "view", view: "message" })}>
              Message
            </button>
          </div>
          <span className="table-status">{run ? totalTimeText(run.elapsedMs) : ""}</span>
          <span className={failed && !hasColumns ? "table-status query-failed" : "table-status"}>{statusText()}</span>
          <span className="spacer" />
          <button type="button" className="btn small" disabled={!hasColumns} onClick={exportMenu}>
            Export...
          </button>
        </div>
      </div>
      {confirmation ? (
        <ConfirmDialog
          title="Safe mode is on — run these statements?"
          width={600}
          action="Run"
          focus="cancel"
          onCancel={() => dispatch({ type: "confirmationClosed" })}
          onConfirm={() => void execute(confirmation, true)}
        >
          <pre className="mono confirm-statements selectable">{confirmationText(confirmation)}</pre>
        </ConfirmDialog>
      ) : null}
    </div>
  );
}
