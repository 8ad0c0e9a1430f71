// The assistant tab: questions in plain language, the SQL the model proposes, and its results. Read-only
// answers may run by themselves; anything that may change data waits for the user and a confirmation.
// Everything outside the tab (commands, settings, the workspace's console and tabs) comes in through props.

import { useCallback, useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { Modal } from "../controls/Modal";
import { errorText } from "../frame/backend";
import { DataGrid } from "../grid/DataGrid";
import type { GridSelection } from "../lib/grid/gridSelection";
import { modKeyLabel } from "../lib/settings/settingsStore";
import type { Cell, ColumnMeta, Driver, QueryResult } from "../lib/types";
import {
  CHATGPT_USAGE_URL,
  answerWrites,
  askRequest,
  consoleEntry,
  currentModel,
  cutQuestion,
  editorText,
  fixQuestion,
  formatDuration,
  historyOf,
  isChatGptRoute,
  isReady,
  newTurnId,
  rowsLabel,
  runsByItself,
  shownResult,
  statusLabel,
  writerName,
  type AiSettings,
  type AskAnswer,
  type AskTurn,
  type KeyStatus,
  type PlanStatus,
} from "./askAi";
import "./assistant.css";

/** The commands the tab sends. */
export interface AskAiCommands {
  aiAsk(sessionId: string, request: Record<string, unknown>): Promise<AskAnswer>;
  aiStatus(): Promise<KeyStatus>;
  chatgptStatus(): Promise<PlanStatus>;
  chatgptWelcomed(): Promise<unknown>;
  openHelpUrl(url: string): Promise<unknown>;
  execute(sessionId: string, sql: string): Promise<QueryResult[]>;
  executeReadonly(sessionId: string, sql: string): Promise<QueryResult[]>;
  copyText(text: string): void;
}

/** What the tab uses of its workspace. */
export interface AskAiWorkspace {
  sessionId: string;
  driver: Driver;
  schema: string;
  tableCount: number;
  viewCount: number;
  safeMode: boolean;
  log(text: string): void;
  addHistory(sql: string): void;
  setLoading(delta: number): void;
  openQuery(text: string, title: string): void;
}

export interface AskAiActions {
  runCurrent(): void;
  reload(): void;
}

export interface AskAiTabProps {
  active: boolean;
  commands: AskAiCommands;
  workspace: AskAiWorkspace;
  settings: AiSettings;
  setSetting(key: "aiProvider" | "aiAutoRun", value: string | boolean): void;
  onOpenSettings(): void;
  onDetails?(columns: ColumnMeta[], row: readonly Cell[] | null, editable: false): void;
  register?(actions: AskAiActions): void;
}

const EXAMPLES = [
  "Top 10 customers by total order value",
  "How many orders per status this month?",
  "Products that are out of stock but still active",
];

export function AskAiTab(props: AskAiTabProps) {
  const { active, commands, workspace, settings, setSetting, onOpenSettings, onDetails, register } = props;
  const [input, setInput] = useState("");
  const [turns, setTurns] = useState<AskTurn[]>([]);
  const [selected, setSelected] = useState<number | null>(null);
  const [keys, setKeys] = useState<KeyStatus | null>(null);
  const [plan, setPlan] = useState<PlanStatus | null>(null);
  const [confirming, setConfirming] = useState<number | null>(null);
  const [shownRequest, setShownRequest] = useState<number | null>(null);
  const [selection, setSelection] = useState<GridSelection>({ rows: [], focus: null });
  const [split, setSplit] = useState(0.5);
  const turnsRef = useRef<AskTurn[]>([]);
  turnsRef.current = turns;
  const inputRef = useRef<HTMLTextAreaElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const bodyRef = useRef<HTMLDivElement>(null);

  const ready = isReady(settings, keys, plan);
  const chatgpt = isChatGptRoute(settings);
  const model = currentModel(settings);

  const refreshStatus = useCallback(() => {
    commands.aiStatus().then(setKeys, () => setKeys(null));
    commands.chatgptStatus().then(setPlan, () => setPlan(null));
  }, [commands]);

  useEffect(() => {
    refreshStatus();
    inputRef.current?.focus();
    window.addEventListener("focus", refreshStatus);
    return () => window.removeEventListener("focus", refreshStatus);
  }, [refreshStatus]);

  const update = (id: number, change: Partial<AskTurn>) =>
    setTurns((list) => list.map((t) => (t.id === id ? { ...t, ...change } : t)));

  const run = (turn: AskTurn, confirmed: boolean) => {
    const answer = turn.answer;
    if (!answer || answer.sql === "") return;
    const writes = answerWrites(answer, workspace.driver);
    if (writes && !confirmed) {
      setConfirming(turn.id);
      return;
    }
    setConfirming(null);
    update(turn.id, { status: "running", runError: undefined });
    setSelected(turn.id);
    workspace.setLoading(1);
    const started = performance.now();
    workspace.log(consoleEntry(answer, turn.question));
    workspace.addHistory(answer.sql);
    const call = writes ? commands.execute : commands.executeReadonly;
    call(workspace.sessionId, answer.sql).then(
      (results) => {
        update(turn.id, { status: "done", runMs: performance.now() - started, result: shownResult(results) });
        if (writes) window.dispatchEvent(new Event("tabulo:refresh-objects"));
        workspace.setLoading(-1);
      },
      (error: unknown) => {
        update(turn.id, { status: "error", runError: errorText(error), runMs: performance.now() - started });
        workspace.setLoading(-1);
      },
    );
  };

  const ask = (text?: string, fix = false) => {
    const question = (text ?? input).trim();
    if (question === "") return;
    if (!ready) {
      onOpenSettings();
      return;
    }
    const history = historyOf(turnsRef.current);
    const turn: AskTurn = { id: newTurnId(), question, status: "asking" };
    setTurns((list) => [...list, turn]);
    setSelected(turn.id);
    if (!fix) setInput("");
    const autoRun = settings.aiAutoRun;
    const started = performance.now();
    commands.aiAsk(workspace.sessionId, askRequest(settings, question, history)).then(
      (answer) => {
        const done: AskTurn = {
          ...turn,
          answer,
          askMs: performance.now() - started,
          status: answer.sql !== "" ? "ready" : "done",
        };
        update(turn.id, done);
        if (runsByItself(answer, workspace.driver, autoRun, workspace.safeMode)) run(done, false);
      },
      (error: unknown) => update(turn.id, { status: "error", askError: errorText(error), askMs: performance.now() - started }),
    );
  };

  const selectedTurn = turns.find((t) => t.id === selected) ?? null;
  const result = selectedTurn?.result;

  const actions = useRef<AskAiActions>({ runCurrent: () => {}, reload: () => {} });
  actions.current.runCurrent = () => ask();
  actions.current.reload = () => {
    const t = selectedTurn;
    if (t?.answer && t.answer.sql !== "" && !answerWrites(t.answer, workspace.driver)) run(t, false);
  };
  useEffect(() => {
    register?.({ runCurrent: () => actions.current.runCurrent(), reload: () => actions.current.reload() });
  }, [register]);

  // The newest turn stays in view as it is asked and as its answer arrives.
  const lastStatus = turns.at(-1)?.status;
  useEffect(() => {
    listRef.current?.scrollTo?.({ top: listRef.current.scrollHeight });
  }, [turns.length, lastStatus]);

  useEffect(() => {
    if (!active || !onDetails) return;
    if (result && result.columns.length > 0) {
      const row = selection.focus ? (result.rows[selection.focus.r] ?? null) : null;
      onDetails(result.columns, row, false);
    } else {
      onDetails([], null, false);
    }
  }, [active, onDetails, result, selection]);

  const onKeyDown = (ev: ReactKeyboardEvent<HTMLTextAreaElement>) => {
    if (ev.key === "Enter" && !ev.shiftKey) {
      ev.preventDefault();
      ask();
    }
  };

  const startDrag = (ev: React.MouseEvent) => {
    ev.preventDefault();
    const body = bodyRef.current;
    if (!body) return;
    const move = (e: MouseEvent) => {
      const box = body.getBoundingClientRect();
      if (box.height <= 0) return;
      setSplit(Math.min(0.85, Math.max(0.2, (e.clientY - box.top) / box.height)));
    };
    const up = () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
  };

  const asking = turns.some((t) => t.status === "asking");
  const mod = modKeyLabel(typeof navigator === "undefined" ? "" : navigator.userAgent);
  const confirmTurn = turns.find((t) => t.id === confirming);
  const requestTurn = turns.find((t) => t.id === shownRequest);

  return (
    <div className="ask-tab">
      <div className="ask-body" ref={bodyRef}>
        <div className="ask-conversation" style={{ flexBasis: `${split * 100}%` }}>
          <div className="ask-header">
            <div className="ask-switch" role="group">
              {(["claude", "openai"] as const).map((p) => (
                <button
                  key={p}
                  type="button"
                  className={settings.aiProvider === p ? "on" : ""}
                  onClick={() => setSetting("aiProvider", p)}
                >
                  {p === "claude" ? "Claude" : "OpenAI"}
                </button>
              ))}
            </div>
            <span className="ask-model">{model}</span>
            <button type="button" className={ready ? "ask-status ok" : "ask-status"} title="AI settings" onClick={onOpenSettings}>
              ● {statusLabel(settings, keys, plan)}
            </button>
            {chatgpt && plan?.signedIn && plan.planUsage ? (
              <span className="ask-plan">
                Using ChatGPT plan ·{" "}
                <button type="button" className="link" onClick={() => void commands.openHelpUrl(CHATGPT_USAGE_URL)}>
                  Manage usage
                </button>
              </span>
            ) : null}
            <span className="spacer" />
            <label title="Read-only SQL runs right away; anything that changes data always asks first">
              <input
                type="checkbox"
                checked={settings.aiAutoRun}
                onChange={(ev) => setSetting("aiAutoRun", ev.target.checked)}
              />{" "}
              Auto-run read-only SQL
            </label>
            <button
              type="button"
              className="btn small"
              disabled={turns.length === 0}
              onClick={() => {
                setTurns([]);
                setSelected(null);
              }}
            >
              Clear
            </button>
          </div>
          <div className="ask-turns" ref={listRef}>
            {turns.length === 0 ? (
              <div className="ask-empty">
                <h3>Ask your database in plain language</h3>
                <p>
                  The AI writes the SQL, Tabulo shows it to you, runs it, and displays the result. Only the schema (
                  {workspace.tableCount} tables, {workspace.viewCount} views in <b>{workspace.schema}</b>) is sent —
                  never your data.
                </p>
                <div className="ask-examples">
                  {EXAMPLES.map((e) => (
                    <button key={e} type="button" className="btn" onClick={() => setInput(e)}>
                      {e}
                    </button>
                  ))}
                </div>
              </div>
            ) : (
              turns.map((t) => (
                <TurnView
                  key={t.id}
                  turn={t}
                  selected={t.id === selected}
                  driver={workspace.driver}
                  writer={writerName(settings)}
                  onSelect={() => setSelected(t.id)}
                  onRun={() => run(t, false)}
                  onFix={() => ask(fixQuestion(t.question), true)}
                  onOpen={() => t.answer && workspace.openQuery(editorText(t.question, t.answer.sql), "AI query")}
                  onCopy={() => t.answer && commands.copyText(t.answer.sql)}
                  onShowRequest={() => setShownRequest(t.id)}
                  onManageUsage={() => void commands.openHelpUrl(CHATGPT_USAGE_URL)}
                />
              ))
            )}
          </div>
          <div className="ask-input">
            <textarea
              ref={inputRef}
              rows={2}
              value={input}
              placeholder={
                ready
                  ? `Ask about ${workspace.schema}… e.g. “revenue per country, highest first”  (${mod}↵ to ask)`
                  : "Set up Claude or OpenAI to start (click the status above)"
              }
              onChange={(ev) => setInput(ev.target.value)}
              onKeyDown={onKeyDown}
            />
            <button type="button" className="btn primary" disabled={input.trim() === "" || asking} onClick={() => ask()}>
              {ready ? "Ask" : "Set up AI…"}
            </button>
          </div>
        </div>
        <div className="ask-splitter" onMouseDown={startDrag} />
        <div className="ask-result">
          {result && result.columns.length > 0 ? (
            <DataGrid
              columns={result.columns}
              rows={result.rows}
              rowNumbers
              dataKey={`${selectedTurn?.id}-${selectedTurn?.runMs}`}
              onSelectionChange={setSelection}
            />
          ) : (
            <div className="ask-result-note">
              {selectedTurn?.status === "running"
                ? "Running…"
                : result
                  ? rowsLabel(result)
                  : selectedTurn?.runError !== undefined
                    ? "The query failed — see the message above."
                    : "Results appear here"}
            </div>
          )}
        </div>
      </div>
      <div className="table-bar">
        <span>Ask AI</span>
        {selectedTurn ? <span className="ask-bar-question">“{cutQuestion(selectedTurn.question)}”</span> : null}
        {result && result.columns.length > 0 ? <span>{rowsLabel(result)}</span> : null}
      </div>
      {confirmTurn?.answer ? (
        <Modal
          title="This statement changes data or structure — run it?"
          width={620}
          onClose={() => setConfirming(null)}
          footer={
            <>
              <button
                type="button"
                className="btn"
                onClick={() => workspace.openQuery(`${confirmTurn.answer!.sql};\n`, "AI query")}
              >
                Open in SQL Editor instead
              </button>
              <span className="spacer" />
              <button type="button" className="btn" autoFocus onClick={() => setConfirming(null)}>
                Cancel
              </button>
              <button type="button" className="btn danger" onClick={() => run(confirmTurn, true)}>
                Run
              </button>
            </>
          }
        >
          <p>{confirmTurn.answer.explanation}</p>
          <pre className="ask-sql">{confirmTurn.answer.sql};</pre>
        </Modal>
      ) : null}
      {requestTurn?.answer ? (
        <Modal
          title="What was sent to the AI"
          width={720}
          onClose={() => setShownRequest(null)}
          footer={
            <>
              <span className="spacer" />
              <button type="button" className="btn" autoFocus onClick={() => setShownRequest(null)}>
                Close
              </button>
            </>
          }
        >
          <p>
            Model: <b>{requestTurn.answer.model}</b> · This is the exact request: system prompt (with the schema), earlier
            questions and SQL in this tab (errors redacted), and your question. No table rows are sent.
          </p>
          <pre className="ask-sql ask-sent">{requestTurn.answer.schemaContext}</pre>
        </Modal>
      ) : null}
    </div>
  );
}

interface TurnViewProps {
  turn: AskTurn;
  selected: boolean;
  driver: Driver;
  writer: string;
  onSelect(): void;
  onRun(): void;
  onFix(): void;
  onOpen(): void;
  onCopy(): void;
  onShowRequest(): void;
  onManageUsage(): void;
}

function TurnView({ turn, selected, driver, writer, onSelect, onRun, onFix, onOpen, onCopy, onShowRequest, onManageUsage }: TurnViewProps) {
  const a = turn.answer;
  // Buttons inside a turn do not change the selection.
  const own = (fn: () => void) => (ev: React.MouseEvent) => {
    ev.stopPropagation();
    fn();
  };
  const timing = [a?.model ?? "", formatDuration(turn.askMs)].filter((s) => s !== "").join(" · ");
  return (
    <div className={selected ? "ask-turn selected" : "ask-turn"} onClick={onSelect}>
      <div className="ask-question">{turn.question}</div>
      {turn.status === "asking" ? <div className="ask-writing">Writing SQL with {writer}…</div> : null}
      {turn.askError !== undefined ? (
        <div className="ask-error">
          {turn.askError}
          {turn.askError.includes(CHATGPT_USAGE_URL) ? (
            <button type="button" className="btn primary" onClick={own(onManageUsage)}>
              Manage usage
            </button>
          ) : null}
        </div>
      ) : null}
      {a ? (
        <>
          {a.explanation !== "" ? <div className="ask-explanation">{a.explanation}</div> : null}
          {a.sql !== "" ? <pre className="ask-sql">{a.sql};</pre> : <div className="ask-nosql">No SQL was generated for this question.</div>}
          {turn.runError !== undefined ? (
            <div className="ask-error">
              {turn.runError}
              <button type="button" className="btn" onClick={own(onFix)}>
                Fix with AI
              </button>
            </div>
          ) : null}
          <div className="ask-meta">
            {timing}
            {turn.status === "running" ? " · running…" : ""}
            {turn.result ? ` · ${rowsLabel(turn.result)} in ${formatDuration(turn.runMs)}` : ""}
            {a.sql !== "" && answerWrites(a, driver) ? <span className="ask-badge">changes data</span> : null}
          </div>
          <div className="ask-actions">
            {a.sql !== "" ? (
              <>
                <button type="button" className="btn small" onClick={own(onRun)}>
                  {turn.result || turn.runError !== undefined ? "Run again" : "Run"}
                </button>
                <button type="button" className="btn small" onClick={own(onOpen)}>
                  Open in SQL Editor
                </button>
                <button type="button" className="btn small" onClick={own(onCopy)}>
                  Copy SQL
                </button>
              </>
            ) : null}
            <button type="button" className="btn small" onClick={own(onShowRequest)}>
              What was sent
            </button>
          </div>
        </>
      ) : null}
    </div>
  );
}
