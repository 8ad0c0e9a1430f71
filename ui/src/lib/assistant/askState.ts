// The assistant tab's state as one reducer: the question being typed, the conversation, the selected turn,
// the key and ChatGPT statuses, the dialogs over the tab, the grid's selection and the split. Pure: the tab asks
// `askPlan` and `runPlan` what a question or a run does, sends the commands, and reports their answers as
// events naming the turn. Turn ids come from the page-wide counter, handed in with `askStarted`.

import type { GridSelection } from "../grid/gridSelection";
import type { Driver, QueryResult } from "../types";
import {
  answerWrites,
  historyOf,
  isChatGptRoute,
  isReady,
  type AiSettings,
  type AskAnswer,
  type AskTurn,
  type HistoryTurn,
  type KeyStatus,
  type PlanStatus,
} from "./askAi";

export interface AskState {
  input: string;
  /** Oldest first. */
  turns: AskTurn[];
  /** The turn whose result is shown below the conversation. */
  selected: number | null;
  /** The `ai_status` and `chatgpt_status` replies; null while absent (not yet answered, or failed). */
  keys: KeyStatus | null;
  plan: PlanStatus | null;
  /** The turn whose writing SQL waits for the confirmation. */
  confirming: number | null;
  /** The turn whose sent request is shown. */
  shownRequest: number | null;
  selection: GridSelection;
  /** The conversation's share of the tab's height. */
  split: number;
}

export type AskEvent =
  | { type: "input"; text: string }
  | { type: "keys"; keys: KeyStatus | null }
  | { type: "plan"; plan: PlanStatus | null }
  | { type: "askStarted"; id: number; question: string; fix: boolean }
  | { type: "answered"; id: number; answer: AskAnswer; ms: number }
  | { type: "askFailed"; id: number; error: string; ms: number }
  | { type: "confirmAsked"; id: number }
  | { type: "confirmClosed" }
  | { type: "runStarted"; id: number }
  | { type: "ran"; id: number; result: QueryResult | undefined; ms: number }
  | { type: "runFailed"; id: number; error: string; ms: number }
  | { type: "select"; id: number }
  | { type: "cleared" }
  | { type: "requestShown"; id: number }
  | { type: "requestClosed" }
  | { type: "selection"; selection: GridSelection }
  | { type: "split"; share: number }
  | { type: "welcomeClosed" };

export const initialAskState = (): AskState => ({
  input: "",
  turns: [],
  selected: null,
  keys: null,
  plan: null,
  confirming: null,
  shownRequest: null,
  selection: { rows: [], focus: null },
  split: 0.5,
});

export const turnOf = (s: AskState, id: number | null) => s.turns.find((t) => t.id === id) ?? null;

/** A question in flight: the Ask button waits for it (Enter in the input does not). */
export const asking = (s: AskState) => s.turns.some((t) => t.status === "asking");

/** What asking does now: nothing (a blank question), open the settings (not set up), or send the question. */
export function askPlan(
  s: AskState,
  settings: AiSettings,
  text: string = s.input,
): { kind: "nothing" } | { kind: "settings" } | { kind: "ask"; question: string; history: HistoryTurn[] } {
  const question = text.trim();
  if (question === "") return { kind: "nothing" };
  if (!isReady(settings, s.keys, s.plan)) return { kind: "settings" };
  return { kind: "ask", question, history: historyOf(s.turns) };
}

/**
 * What running a turn's SQL does: nothing without SQL; a statement that may write asks first unless confirmed,
 * then runs through `execute`; any other runs through `execute_readonly`.
 */
export function runPlan(turn: AskTurn | null, driver: Driver, confirmed: boolean): "none" | "confirm" | "write" | "read" {
  const answer = turn?.answer;
  if (!answer || answer.sql === "") return "none";
  if (!answerWrites(answer, driver)) return "read";
  return confirmed ? "write" : "confirm";
}

/** The one-time ChatGPT notice: the core has not had it acknowledged and the ChatGPT route is chosen. */
export const welcomeShown = (s: AskState, settings: AiSettings) => isChatGptRoute(settings) && s.plan?.showWelcome === true;

const SPLIT_MIN = 0.2;
const SPLIT_MAX = 0.85;

function update(s: AskState, id: number, change: Partial<AskTurn>): AskState {
  if (!s.turns.some((t) => t.id === id)) return s;
  return { ...s, turns: s.turns.map((t) => (t.id === id ? { ...t, ...change } : t)) };
}

export function askReducer(s: AskState, e: AskEvent): AskState {
  switch (e.type) {
    case "input":
      return { ...s, input: e.text };
    case "keys":
      return { ...s, keys: e.keys };
    case "plan":
      return { ...s, plan: e.plan };

    case "askStarted":
      return {
        ...s,
        turns: [...s.turns, { id: e.id, question: e.question, status: "asking" }],
        selected: e.id,
        // A fix is asked from a turn's button: what the user is typing stays.
        input: e.fix ? s.input : "",
      };
    case "answered":
      return update(s, e.id, { answer: e.answer, askMs: e.ms, status: e.answer.sql !== "" ? "ready" : "done" });
    case "askFailed":
      return update(s, e.id, { status: "error", askError: e.error, askMs: e.ms });

    case "confirmAsked":
      return turnOf(s, e.id) ? { ...s, confirming: e.id } : s;
    case "confirmClosed":
      return s.confirming === null ? s : { ...s, confirming: null };
    case "runStarted": {
      const next = update(s, e.id, { status: "running", runError: undefined });
      return next === s ? s : { ...next, confirming: null, selected: e.id };
    }
    case "ran":
      return update(s, e.id, { status: "done", runMs: e.ms, result: e.result });
    case "runFailed":
      return update(s, e.id, { status: "error", runError: e.error, runMs: e.ms });

    case "select":
      return s.selected === e.id ? s : { ...s, selected: e.id };
    case "cleared":
      // The next question goes without history; answers still on their way find no turn and are dropped.
      return { ...s, turns: [], selected: null, confirming: null, shownRequest: null };
    case "requestShown":
      return { ...s, shownRequest: e.id };
    case "requestClosed":
      return s.shownRequest === null ? s : { ...s, shownRequest: null };
    case "selection":
      return { ...s, selection: e.selection };
    case "split":
      return { ...s, split: Math.min(SPLIT_MAX, Math.max(SPLIT_MIN, e.share)) };
    case "welcomeClosed":
      return s.plan?.showWelcome ? { ...s, plan: { ...s.plan, showWelcome: false } } : s;
  }
}
