// The assistant tab's rules without a browser: when the assistant can be asked, what the header says, the
// history a question carries, when an answer runs by itself and how results and times are shown.

import { isReadOnlySql } from "../sql/statements";
import type { AiKeyStatus, AskAnswer, ChatGptStatus, Driver, QueryResult } from "../types";

export { CHATGPT_USAGE_URL } from "../settings/chatgptAccount";

export type { AskAnswer } from "../types";

export type TurnStatus = "asking" | "ready" | "done" | "running" | "error";

export interface AskTurn {
  id: number;
  question: string;
  status: TurnStatus;
  answer?: AskAnswer;
  askMs?: number;
  askError?: string;
  result?: QueryResult;
  runMs?: number;
  runError?: string;
}

/** The `ai_status` reply. */
export type KeyStatus = AiKeyStatus;
/** The `chatgpt_status` reply. */
export type PlanStatus = ChatGptStatus;

/** The settings the tab reads. */
export interface AiSettings {
  aiProvider: string;
  claudeAuth: string;
  openaiAuth: string;
  claudeModel: string;
  openaiModel: string;
  chatgptModel: string;
  aiAutoRun: boolean;
}

export interface HistoryTurn {
  question: string;
  sql: string;
  error: string | null;
}

export const HISTORY_TURNS = 6;

let nextTurnId = 1;
/** Turn ids come from one counter shared by every assistant tab of the page. */
export function newTurnId(): number {
  return nextTurnId++;
}

export function isChatGptRoute(s: AiSettings): boolean {
  return s.aiProvider === "openai" && s.openaiAuth === "chatgpt";
}

export function currentModel(s: AiSettings): string {
  if (s.aiProvider === "claude") return s.claudeModel;
  return s.openaiAuth === "chatgpt" ? s.chatgptModel : s.openaiModel;
}

export function isReady(s: AiSettings, keys: KeyStatus | null, plan: PlanStatus | null): boolean {
  if (!keys) return false;
  if (isChatGptRoute(s)) return !!plan && plan.signedIn && plan.planUsage && currentModel(s) !== "";
  if (s.aiProvider === "openai") return keys.openaiKey;
  if (s.claudeAuth === "antCli") return keys.antInstalled;
  return keys.claudeKey;
}

export function statusLabel(s: AiSettings, keys: KeyStatus | null, plan: PlanStatus | null): string {
  if (isChatGptRoute(s)) {
    if (plan?.signedIn && plan.planUsage) return plan.email ? `ChatGPT · ${plan.email}` : "ChatGPT";
    if (plan?.signedIn) return "ChatGPT plan usage not granted";
    return "not signed in with ChatGPT";
  }
  if (s.aiProvider === "openai") return keys?.openaiKey ? "OpenAI API key" : "not set up";
  if (s.claudeAuth === "antCli") return keys?.antInstalled ? "Signed in with Anthropic (ant CLI)" : "ant CLI not installed";
  return keys?.claudeKey ? "Anthropic API key" : "not set up";
}

/** Who is writing, while a question is out. */
export function writerName(s: AiSettings): string {
  if (s.aiProvider === "claude") return "Claude";
  return isChatGptRoute(s) ? "ChatGPT" : "OpenAI";
}

/** The earlier turns that have SQL, the last six, oldest first, with their run errors. */
export function historyOf(turns: readonly AskTurn[]): HistoryTurn[] {
  return turns
    .filter((t) => !!t.answer && t.answer.sql !== "")
    .slice(-HISTORY_TURNS)
    .map((t) => ({ question: t.question, sql: t.answer!.sql, error: t.runError ?? null }));
}

/** The request of `ai_ask`, its keys in the order the core reads them. */
export function askRequest(s: AiSettings, question: string, history: HistoryTurn[]): Record<string, unknown> {
  return {
    provider: s.aiProvider,
    claudeAuth: s.claudeAuth,
    openaiAuth: s.openaiAuth,
    model: currentModel(s),
    question,
    history,
  };
}

/** Whether running the answer may change data: the model's flag is believed only when it says so. */
export function answerWrites(answer: AskAnswer, driver: Driver): boolean {
  return answer.modifiesData || !isReadOnlySql(answer.sql, driver);
}

/** An answer runs by itself only when it is read-only by both the flag and the page's own classifier. */
export function runsByItself(answer: AskAnswer, driver: Driver, autoRun: boolean, safeMode: boolean): boolean {
  return answer.sql !== "" && autoRun && !safeMode && !answerWrites(answer, driver);
}

/** The result set a run shows: the last one with columns, else the last one. */
export function shownResult(results: readonly QueryResult[]): QueryResult | undefined {
  for (let i = results.length - 1; i >= 0; i--) if (results[i].columns.length > 0) return results[i];
  return results[results.length - 1];
}

export function formatDuration(ms: number | undefined): string {
  if (ms === undefined) return "";
  return ms < 1000 ? `${Math.round(ms)} ms` : `${(ms / 1000).toFixed(1)} s`;
}

export function rowsLabel(result: QueryResult): string {
  if (result.columns.length > 0) return `${result.rows.length.toLocaleString()} rows`;
  return `${(result.affected ?? 0).toLocaleString()} rows affected`;
}

export function consoleEntry(answer: AskAnswer, question: string): string {
  return `-- Ask AI (${answer.model}): ${question.replace(/\s+/g, " ")}\n${answer.sql}`;
}

export function editorText(question: string, sql: string): string {
  return `-- ${question.replace(/\n/g, " ")}\n${sql};\n`;
}

export function fixQuestion(question: string): string {
  return `The previous SQL failed when it ran. Please fix it. Original question: ${question}`;
}

export function cutQuestion(question: string): string {
  const chars = [...question];
  return chars.length > 80 ? `${chars.slice(0, 80).join("")}…` : question;
}
