// What the settings dialog shows of the ChatGPT account: the account line, the messages after a sign-in,
// and which plan model to select. The two help pages are the ones the core's open_help_url allows.
import type { ChatGptModel, ChatGptStatus } from "../types";

export const CHATGPT_USAGE_URL = "https://chatgpt.com/settings/usage";
export const OPENAI_API_KEYS_URL = "https://platform.openai.com/api-keys";

export interface PanelMessage {
  text: string;
  ok: boolean;
}

/** The signed-in line: green with plan usage, orange without. */
export function accountLine(status: ChatGptStatus): { text: string; planUsage: boolean } {
  const who = status.email ?? "Signed in";
  return { text: `● ${who} · ${status.planUsage ? "Using ChatGPT plan" : "plan usage not granted"}`, planUsage: status.planUsage };
}

/** The message after a sign-in that the core accepted. */
export function signInMessage(reply: ChatGptStatus): PanelMessage {
  if (!reply.planUsage) {
    return { text: "Signed in, but ChatGPT plan usage wasn’t granted. Sign in again and allow it, or use an API key.", ok: false };
  }
  return { text: reply.email ? `Signed in as ${reply.email}.` : "Signed in.", ok: true };
}

/** The model to store when the account does not list the stored one: its first model; null to keep it. */
export function replacementModel(models: readonly ChatGptModel[], current: string): string | null {
  if (models.length === 0 || models.some((m) => m.id === current)) return null;
  return models[0].id;
}

/** A command failure's text (the core rejects with the message). */
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}
