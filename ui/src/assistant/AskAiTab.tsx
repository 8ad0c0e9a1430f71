// The assistant tab: questions in plain language, the SQL the model proposes, and its results. Read-only
// answers may run by themselves; anything that may change data waits for the user and a confirmation.
// Everything outside the tab (commands, settings, the workspace's console and tabs) comes in through props; the
// tab's state and its rules are `askReducer`.

import { useCallback, useEffect, useRef, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { Modal } from "../controls/Modal";
import { useMachine } from "../controls/useMachine";
import { errorText } from "../frame/backend";
import { DataGrid } from "../grid/DataGrid";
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
} from "../lib/assistant/askAi";
import { askPlan, askReducer, asking, initialAskState, runPlan, turnOf, welcomeShown } from "../lib/assistant/askState";
import { modKeyLabel } from "../lib/settings/settingsStore";
import type { Cell, ColumnMeta, Driver, QueryResult } from "../lib/types";
import { ChatGptWelcomeDialog } from "../settings/ChatGptAccount";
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
  const [st, send, current] = useMachine(askReducer, initialAskState);
  const inputRef = useRef<HTMLTextAreaElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const bodyRef = useRef<HTMLDivElement>(null);
  // Read when a question or a run starts, so a reply acts with the values of that moment.
  const now = useRef({ settings, workspace, commands, onOpenSettings });
  now.current = { settings, workspace, commands, onOpenSettings };

  const ready = isReady(settings, st.keys, st.plan);
  const chatgpt = isChatGptRoute(settings);
  const model = currentModel(settings);

  const refreshStatus = useCallback(() => {
    commands.aiStatus().then(
      (keys) => send({ type: "keys", keys }),
      () => send({ type: "keys", keys: null }),
    );
    commands.chatgptStatus().then(
      (plan) => send({ type: "plan", plan }),
      () => send({ type: "plan", plan: null }),
    );
  }, [commands, send]);

  useEffect(() => {
    refreshStatus();
    inputRef.current?.focus();
    window.addEventListener("focus", refreshStatus);
    return () => window.removeEventListener("focus", refreshStatus);
  }, [refreshStatus]);

  const run = useCallback(
    (id: number, confirmed: boolean) => {
      const { workspace: ws, commands: cmd } = now.current;
      const turn = turnOf(current(), id);
      const how = runPlan(turn, ws.driver, confirmed);
      if (how === "none" || !turn?.answer) return;
      if (how === "confirm") {
        send({ type: "confirmAsked", id });
        return;
      }
      const answer = turn.answer;
      send({ type: "runStarted", id });
      ws.setLoading(1);
      const started = performance.now();
      ws.log(consoleEntry(answer, turn.question));
      ws.addHistory(answer.sql);
      const call = how === "write" ? cmd.execute : cmd.executeReadonly;
      call(ws.sessionId, answer.sql).then(
        (results) => {
          send({ type: "ran", id, result: shownResult(results), ms: performance.now() - started });
          if (how === "write") window.dispatchEvent(new Event("tabulo:refresh-objects"));
          ws.setLoading(-1);
        },
        (error: unknown) => {
          send({ type: "runFailed", id, error: errorText(error), ms: performance.now() - started });
          ws.setLoading(-1);
        },
      );
    },
    [current, send],
  );

  const ask = useCallback(
    (text?: string, fix = false) => {
      const { settings: set, workspace: ws, commands: cmd } = now.current;
      const plan = askPlan(current(), set, text);
      if (plan.kind === "nothing") return;
      if (plan.kind === "settings") {
        now.current.onOpenSettings();
        return;
      }
      const id = newTurnId();
      send({ type: "askStarted", id, question: plan.question, fix });
      const autoRun = set.aiAutoRun;
      const safeMode = ws.safeMode;
      const started = performance.now();
      cmd.aiAsk(ws.sessionId, askRequest(set, plan.question, plan.history)).then(
        (answer) => {
          send({ type: "answered", id, answer, ms: performance.now() - started });
          if (runsByItself(answer, ws.driver, autoRun, safeMode)) run(id, false);
        },
        (error: unknown) => send({ type: "askFailed", id, error: errorText(error), ms: performance.now() - started }),
      );
    },
    [current, send, run],
  );

  const selectedTurn = turnOf(st, st.selected);
  const result = selectedTurn?.result;

  useEffect(() => {
    register?.({
      runCurrent: () => ask(),
      // Only a read-only answer reruns from the workspace's reload: it never asks.
      reload: () => {
        const id = current().selected;
        if (id !== null && runPlan(turnOf(current(), id), now.current.workspace.driver, false) === "read") run(id, false);
      },
    });
  }, [register, ask, run, current]);

  // The newest turn stays in view as it is asked and as its answer arrives.
  const lastStatus = st.turns.at(-1)?.status;
  useEffect(() => {
    listRef.current?.scrollTo?.({ top: listRef.current.scrollHeight });
  }, [st.turns.length, lastStatus]);

  const selection = st.selection;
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
      send({ type: "split", share: (e.clientY - box.top) / box.height });
    };
    const up = () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
  };

  const mod = modKeyLabel(typeof navigator === "undefined" ? "" : navigator.userAgent);
  const confirmTurn = turnOf(st, st.confirming);
  const requestTurn = turnOf(st, st.shownRequest);
  const openUsage = () => void commands.openHelpUrl(CHATGPT_USAGE_URL).catch(() => {});

  return (
    <div className="ask-tab">
      <div className="ask-body" ref={bodyRef}>
        <div className="ask-conversation" style={{ flexBasis: `${st.split * 100}%` }}>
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
              ● {statusLabel(settings, st.keys, st.plan)}
            </button>
            {chatgpt && st.plan?.signedIn && st.plan.planUsage ? (
              <span className="ask-plan">
                Using ChatGPT plan ·{" "}
                <button type="button" className="link" onClick={openUsage}>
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
              disabled={st.turns.length === 0}
              onClick={() => send({ type: "cleared" })}
            >
              Clear
            </button>
          </div>
          <div className="ask-turns" ref={listRef}>
            {st.turns.length === 0 ? (
              <div className="ask-empty">
                <h3>Ask your database in plain language</h3>
                <p>
                  The AI writes the SQL, Tabulo shows it to you, runs it, and displays the result. Only the schema (
                  {workspace.tableCount} tables, {workspace.viewCount} views in <b>{workspace.schema}</b>) is sent —
                  never your data.
                </p>
                <div className="ask-examples">
                  {EXAMPLES.map((e) => (
                    <button key={e} type="button" className="btn" onClick={() => send({ type: "input", text: e })}>
                      {e}
                    </button>
                  ))}
                </div>
              </div>
            ) : (
              st.turns.map((t) => (
                <TurnView
                  key={t.id}
                  turn={t}
                  selected={t.id === st.selected}
                  driver={workspace.driver}
                  writer={writerName(settings)}
                  onSelect={() => send({ type: "select", id: t.id })}
                  onRun={() => run(t.id, false)}
                  onFix={() => ask(fixQuestion(t.question), true)}
                  onOpen={() => t.answer && workspace.openQuery(editorText(t.question, t.answer.sql), "AI query")}
                  onCopy={() => t.answer && commands.copyText(t.answer.sql)}
                  onShowRequest={() => send({ type: "requestShown", id: t.id })}
                  onManageUsage={openUsage}
                />
              ))
            )}
          </div>
          <div className="ask-input">
            <textarea
              ref={inputRef}
              rows={2}
              value={st.input}
              placeholder={
                ready
                  ? `Ask about ${workspace.schema}… e.g. “revenue per country, highest first”  (${mod}↵ to ask)`
                  : "Set up Claude or OpenAI to start (click the status above)"
              }
              onChange={(ev) => send({ type: "input", text: ev.target.value })}
              onKeyDown={onKeyDown}
            />
            <button type="button" className="btn primary" disabled={st.input.trim() === "" || asking(st)} onClick={() => ask()}>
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
              onSelectionChange={(selection) => send({ type: "selection", selection })}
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
          onClose={() => send({ type: "confirmClosed" })}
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
              <button type="button" className="btn" autoFocus onClick={() => send({ type: "confirmClosed" })}>
                Cancel
              </button>
              <button type="button" className="btn danger" onClick={() => run(confirmTurn.id, true)}>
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
          onClose={() => send({ type: "requestClosed" })}
          footer={
            <>
              <span className="spacer" />
              <button type="button" className="btn" autoFocus onClick={() => send({ type: "requestClosed" })}>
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
      {active && welcomeShown(st, settings) ? (
        <ChatGptWelcomeDialog
          onManageUsage={openUsage}
          onClose={() => {
            send({ type: "welcomeClosed" });
            commands.chatgptWelcomed().catch(() => {}); // not waited for, not shown
          }}
        />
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
