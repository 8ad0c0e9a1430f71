import { describe, expect, it } from "vitest";
import type { ChatGptStatus } from "../types";
import { aiPanelReducer, initialAiPanel, listsModels, type AiPanelEvent, type AiPanelState } from "./aiPanel";

const run = (s: AiPanelState, ...events: AiPanelEvent[]) => events.reduce(aiPanelReducer, s);
const account = (over: Partial<ChatGptStatus> = {}): ChatGptStatus => ({ signedIn: true, email: null, planUsage: true, showWelcome: false, ...over });

describe("AI settings panel", () => {
  it("empties only the saved key's field, and keeps the other one", () => {
    const s = run(initialAiPanel(), { type: "typed", provider: "claude", text: "a" }, { type: "typed", provider: "openai", text: "b" }, { type: "keySaved", provider: "openai" });
    expect([s.typed, s.message]).toEqual([{ claude: "a", openai: "" }, { text: "Key saved to your keychain.", ok: true }]);
  });

  it("shows the notice after a sign-in the core has not had acknowledged, and forgets it once closed", () => {
    const reply = account({ showWelcome: true });
    let s = run(initialAiPanel(), { type: "signedIn", reply, message: { text: "Signed in.", ok: true } }, { type: "account", account: reply });
    expect(s.noticeShown).toBe(true);
    s = run(s, { type: "noticeClosed" });
    expect([s.noticeShown, s.account?.showWelcome, s.account?.signedIn]).toEqual([false, false, true]);
  });

  it("lists the plan's models only when signed in with plan usage; a failed list empties it and says why", () => {
    expect([null, account({ signedIn: false }), account({ planUsage: false }), account()].map(listsModels)).toEqual([false, false, false, true]);
    const s = run(initialAiPanel(), { type: "models", models: [{ id: "a", label: "A" }] }, { type: "modelsFailed", error: "HTTP 500" });
    expect([s.models, s.message]).toEqual([[], { text: "HTTP 500", ok: false }]);
    expect(run(s, { type: "models", models: [{ id: "a", label: "A" }] }, { type: "signedOut", text: "Signed out" }).models).toEqual([]);
  });
});
