// The AI settings panel's state as one reducer: what the core reports of the two keys, Anthropic's tool and
// the ChatGPT account with its plan models, the key fields, the panel's one message, the sign-in under way and
// the one-time ChatGPT notice. Pure: the panel sends the commands and reports their answers as events. The
// state lives as long as the panel.

import type { AiKeyStatus, ChatGptModel, ChatGptStatus } from "../types";
import type { PanelMessage } from "./chatgptAccount";

export type KeyProvider = "claude" | "openai";

export interface AiPanelState {
  /** The newest `ai_status` reply; null until one arrives. A failed request keeps what was known. */
  keys: AiKeyStatus | null;
  /** The newest `chatgpt_status`; null when it failed (counted as signed out). */
  account: ChatGptStatus | null;
  models: ChatGptModel[];
  typed: Record<KeyProvider, string>;
  message: PanelMessage | null;
  busy: "chatgpt" | "ant" | null;
  noticeShown: boolean;
}

export type AiPanelEvent =
  | { type: "keys"; keys: AiKeyStatus }
  | { type: "account"; account: ChatGptStatus | null }
  | { type: "models"; models: ChatGptModel[] }
  | { type: "modelsFailed"; error: string }
  | { type: "typed"; provider: KeyProvider; text: string }
  | { type: "keySaved"; provider: KeyProvider }
  | { type: "message"; text: string; ok: boolean }
  | { type: "busy"; busy: "chatgpt" | "ant" | null }
  | { type: "signedIn"; reply: ChatGptStatus; message: PanelMessage }
  | { type: "signedOut"; text: string }
  | { type: "noticeClosed" };

export const initialAiPanel = (): AiPanelState => ({
  keys: null,
  account: null,
  models: [],
  typed: { claude: "", openai: "" },
  message: null,
  busy: null,
  noticeShown: false,
});

/** Whether the plan's models are asked for on a refresh: signed in with plan usage. */
export const listsModels = (account: ChatGptStatus | null) => account?.signedIn === true && account.planUsage;

export function aiPanelReducer(s: AiPanelState, e: AiPanelEvent): AiPanelState {
  switch (e.type) {
    case "keys":
      return { ...s, keys: e.keys };
    case "account":
      return { ...s, account: e.account };
    case "models":
      return { ...s, models: e.models };
    case "modelsFailed":
      return { ...s, models: [], message: { text: e.error, ok: false } };
    case "typed":
      return { ...s, typed: { ...s.typed, [e.provider]: e.text } };
    case "keySaved":
      return { ...s, typed: { ...s.typed, [e.provider]: "" }, message: { text: "Key saved to your keychain.", ok: true } };
    case "message":
      return { ...s, message: { text: e.text, ok: e.ok } };
    case "busy":
      return { ...s, busy: e.busy };
    case "signedIn":
      return { ...s, message: e.message, noticeShown: s.noticeShown || e.reply.showWelcome };
    case "signedOut":
      return { ...s, message: { text: e.text, ok: true }, models: [] };
    case "noticeClosed":
      return {
        ...s,
        noticeShown: false,
        account: s.account?.showWelcome ? { ...s.account, showWelcome: false } : s.account,
      };
  }
}
