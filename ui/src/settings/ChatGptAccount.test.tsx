// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ChatGptModel, ChatGptStatus } from "../frame/types";
import { CHATGPT_USAGE_URL, OPENAI_API_KEYS_URL } from "../lib/settings/chatgptAccount";
import { $, $$, buttonNamed, click, mount, pressKey, settle, typeText, type Mounted } from "../testing/dom";
import { ChatGptWelcomeDialog } from "./ChatGptAccount";
import { SettingsDialog } from "./SettingsDialog";
import { settingsStore } from "./store";

const signedOut: ChatGptStatus = { signedIn: false, email: null, planUsage: false, showWelcome: false };
const models: ChatGptModel[] = [
  { id: "gpt-5", label: "GPT-5" },
  { id: "o4", label: "o4 mini" },
];

// A stand-in for the core's ChatGPT commands: the sign-in waits until the test lets the "browser" finish.
function fakeCore(initial: ChatGptStatus = signedOut) {
  let status = { ...initial };
  let finishSignIn: (reply: ChatGptStatus | string) => void = () => undefined;
  const api = {
    pickPath: vi.fn(async () => null),
    aiStatus: vi.fn(async () => ({ claudeKey: false, openaiKey: false, antInstalled: false, antPath: null })),
    aiSetKey: vi.fn(async () => null),
    aiClearKey: vi.fn(async () => null),
    aiAntLogin: vi.fn(async () => ""),
    chatgptStatus: vi.fn(async () => ({ ...status })),
    chatgptModels: vi.fn(async () => models),
    chatgptSignIn: vi.fn(
      () =>
        new Promise<ChatGptStatus>((resolve, reject) => {
          finishSignIn = (reply) => {
            if (typeof reply === "string") {
              reject(reply);
            } else {
              status = { ...reply };
              resolve({ ...reply });
            }
          };
        }),
    ),
    chatgptSignOut: vi.fn(async () => {
      status = { ...status, signedIn: false, planUsage: false, showWelcome: false };
      return "Signed out of ChatGPT";
    }),
    chatgptWelcomed: vi.fn(async () => {
      status = { ...status, showWelcome: false };
      return null;
    }),
    openHelpUrl: vi.fn(async () => null),
  };
  return { api, finish: (reply: ChatGptStatus | string) => finishSignIn(reply) };
}

const text = () => document.body.textContent ?? "";
const message = () => $(".settings-message");

describe("settings dialog: ChatGPT account", () => {
  let view: Mounted | null = null;
  beforeEach(() => {
    settingsStore.updateSettings({ aiProvider: "openai", openaiAuth: "chatgpt", chatgptModel: "gpt-4.1" });
  });
  afterEach(() => {
    view?.unmount();
    view = null;
  });

  it("signs in through the browser, shows the notice once and picks a listed model", async () => {
    const core = fakeCore();
    view = mount(<SettingsDialog initialTab="ai" onClose={() => undefined} api={core.api} />);
    await settle();
    expect(text()).toContain("Eligible requests use your ChatGPT plan — no API key needed.");
    expect(text()).toContain("Sign in to choose from the models your ChatGPT account can use.");
    expect(core.api.chatgptModels).not.toHaveBeenCalled();

    click(buttonNamed("Continue with ChatGPT"));
    await settle();
    const waiting = buttonNamed("Waiting for browser…");
    expect(waiting.disabled).toBe(true);
    expect(message()?.textContent).toBe("Finish signing in in your browser…");

    core.finish({ signedIn: true, email: "ada@example.com", planUsage: true, showWelcome: true });
    await settle();
    expect(message()?.textContent).toBe("Signed in as ada@example.com.");
    expect(message()?.className).toContain("ok");
    expect($(".chatgpt-ok")?.textContent).toBe("● ada@example.com · Using ChatGPT plan");
    // The stored model is not offered by the account: the first listed one replaces it.
    expect(settingsStore.getSettings().chatgptModel).toBe("gpt-5");
    expect($$("option").map((o) => o.textContent)).toEqual(expect.arrayContaining(["GPT-5", "o4 mini"]));
    typeText($<HTMLSelectElement>("select[aria-label='ChatGPT model']")!, "o4");
    expect(settingsStore.getSettings().chatgptModel).toBe("o4");

    // The one-time notice: Manage usage keeps it, closing it tells the core.
    expect($("[aria-label=\"You're using your ChatGPT plan\"]")).not.toBeNull();
    click(buttonNamed("Manage usage"));
    expect(core.api.openHelpUrl).toHaveBeenLastCalledWith(CHATGPT_USAGE_URL);
    expect($("[aria-label=\"You're using your ChatGPT plan\"]")).not.toBeNull();
    expect(document.activeElement?.textContent).toBe("Got it");
    pressKey(document.activeElement ?? document.body, "Escape");
    await settle();
    expect($("[aria-label=\"You're using your ChatGPT plan\"]")).toBeNull();
    expect(core.api.chatgptWelcomed).toHaveBeenCalledTimes(1);
  });

  it("shows a sign-in without plan usage in orange and offers to sign in again", async () => {
    const core = fakeCore();
    view = mount(<SettingsDialog initialTab="ai" onClose={() => undefined} api={core.api} />);
    await settle();
    click(buttonNamed("Continue with ChatGPT"));
    core.finish({ signedIn: true, email: null, planUsage: false, showWelcome: false });
    await settle();
    expect($(".chatgpt-warn")?.textContent).toBe("● Signed in · plan usage not granted");
    expect(message()?.textContent).toBe(
      "Signed in, but ChatGPT plan usage wasn’t granted. Sign in again and allow it, or use an API key.",
    );
    expect(message()?.className).toContain("bad");
    expect(buttonNamed("Continue with ChatGPT")).toBeTruthy();
    expect(text()).toContain("Sign in to choose from the models your ChatGPT account can use.");
    expect($("[aria-label=\"You're using your ChatGPT plan\"]")).toBeNull();
  });

  it("reports a failed sign-in with the core's text and signs out with its reply", async () => {
    const core = fakeCore();
    view = mount(<SettingsDialog initialTab="ai" onClose={() => undefined} api={core.api} />);
    await settle();
    click(buttonNamed("Continue with ChatGPT"));
    core.finish("Sign-in timed out after 5 minutes");
    await settle();
    expect(message()?.textContent).toBe("Sign-in timed out after 5 minutes");
    expect(message()?.className).toContain("bad");
    expect(buttonNamed("Continue with ChatGPT").disabled).toBe(false);

    view.unmount();
    const signedIn = fakeCore({ signedIn: true, email: "ada@example.com", planUsage: true, showWelcome: false });
    view = mount(<SettingsDialog initialTab="ai" onClose={() => undefined} api={signedIn.api} />);
    await settle();
    expect($("select[aria-label='ChatGPT model']")).not.toBeNull();
    click(buttonNamed("Sign out"));
    await settle();
    expect(message()?.textContent).toBe("Signed out of ChatGPT");
    expect(buttonNamed("Continue with ChatGPT")).toBeTruthy();
    expect($("select[aria-label='ChatGPT model']")).toBeNull();
  });

  it("opens the API-keys page from the key option and counts an unreadable status as signed out", async () => {
    const core = fakeCore();
    core.api.chatgptStatus.mockRejectedValue("the keyring is locked");
    settingsStore.updateSettings({ openaiAuth: "apiKey" });
    view = mount(<SettingsDialog initialTab="ai" onClose={() => undefined} api={core.api} />);
    await settle();
    expect(text()).toContain(OPENAI_API_KEYS_URL);
    click(buttonNamed("Open"));
    expect(core.api.openHelpUrl).toHaveBeenLastCalledWith(OPENAI_API_KEYS_URL);
    click($$("input[type=radio]")[0]);
    await settle();
    expect(settingsStore.getSettings().openaiAuth).toBe("chatgpt");
    expect(buttonNamed("Continue with ChatGPT")).toBeTruthy();
    expect(message()).toBeNull();
  });

  it("closes every open notice when one is acknowledged, so the user reads it once", () => {
    const settingsClosed = vi.fn();
    const tabClosed = vi.fn();
    view = mount(
      <>
        <ChatGptWelcomeDialog onManageUsage={() => undefined} onClose={settingsClosed} />
        <ChatGptWelcomeDialog onManageUsage={() => undefined} onClose={tabClosed} />
      </>,
    );
    click($$("button").filter((b) => b.textContent === "Got it").at(-1)!);
    expect([settingsClosed.mock.calls.length, tabClosed.mock.calls.length]).toEqual([1, 1]);
  });
});
