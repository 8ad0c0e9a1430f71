// @vitest-environment happy-dom
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import type { AiKeyStatus, ChatGptStatus } from "../frame/types";
import { SETTINGS_DEFAULTS, type Settings } from "../lib/settings/settingsStore";
import { rootPerTest } from "../testing/dom";
import { AiSettingsPanel, antInstallLine, type AiSettingsApi } from "./AiSettingsPanel";
import { settingsStore } from "./store";

const dom = rootPerTest();

const flush = () =>
  act(async () => {
    for (let i = 0; i < 8; i++) await Promise.resolve();
  });
const q = <T extends Element = HTMLElement>(sel: string) => document.querySelector(sel) as T;
const button = (text: string) =>
  [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === text) as HTMLButtonElement;
const click = (target: Element) =>
  act(() => void target.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, button: 0 })));
const type = (field: HTMLInputElement, text: string) =>
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(field, text);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });

function setup(over: Partial<Settings> = {}, status: Partial<AiKeyStatus> = {}, planOver: Partial<ChatGptStatus> = {}) {
  const plan: ChatGptStatus = { signedIn: false, email: null, planUsage: false, showWelcome: false, ...planOver };
  const api = {
    aiStatus: vi.fn(async (): Promise<AiKeyStatus> => ({ claudeKey: false, openaiKey: false, antInstalled: false, antPath: null, ...status })),
    aiSetKey: vi.fn(async () => null),
    aiClearKey: vi.fn(async () => null),
    aiAntLogin: vi.fn(async () => "ok"),
    chatgptStatus: vi.fn(async () => plan),
    chatgptSignIn: vi.fn(async () => ({ ...plan, signedIn: true })),
    chatgptSignOut: vi.fn(async () => "Signed out"),
    chatgptModels: vi.fn(async () => [
      { id: "gpt-a", label: "GPT A" },
      { id: "gpt-b", label: "GPT B" },
    ]),
    chatgptWelcomed: vi.fn(async () => null),
    openHelpUrl: vi.fn(async () => null),
  } satisfies AiSettingsApi;
  const copyText = vi.fn();
  settingsStore.updateSettings({ ...SETTINGS_DEFAULTS, ...over });
  act(() => dom.root.render(<AiSettingsPanel api={api} copyText={copyText} mac={false} />));
  return { api, copyText, plan };
}

describe("settings: the AI tab", () => {
  it("saves a key as typed, empties the field, and shows only that a key is saved", async () => {
    const { api } = setup();
    await flush();
    const field = q<HTMLInputElement>("input[type=password]");
    expect(field.placeholder).toBe("sk-ant-…");
    expect(button("Save").disabled).toBe(true);
    expect(button("Remove")).toBeUndefined();
    api.aiStatus.mockResolvedValue({ claudeKey: true, openaiKey: false, antInstalled: false, antPath: null });
    await type(field, "  sk-ant-secret  ");
    await click(button("Save"));
    await flush();
    expect(api.aiSetKey).toHaveBeenCalledWith("claude", "  sk-ant-secret  ");
    expect(q<HTMLInputElement>("input[type=password]").value).toBe("");
    expect(q<HTMLInputElement>("input[type=password]").placeholder).toBe("saved in keychain — paste to replace");
    expect(q(".settings-message").textContent).toBe("Key saved to your keychain.");
    expect(document.body.textContent).not.toContain("sk-ant-secret");
    await click(button("Remove"));
    expect(api.aiClearKey).toHaveBeenCalledWith("claude");
  });

  it("shows a failed save in red and keeps what was typed", async () => {
    const { api } = setup();
    api.aiSetKey.mockRejectedValueOnce("could not save password to keychain: locked");
    await flush();
    await type(q<HTMLInputElement>("input[type=password]"), "k");
    await click(button("Save"));
    await flush();
    expect(q(".settings-message.bad").textContent).toBe("could not save password to keychain: locked");
    expect(q<HTMLInputElement>("input[type=password]").value).toBe("k");
  });

  it("saves the OpenAI key under its own provider and keeps the typed model", async () => {
    const { api } = setup({ aiProvider: "openai", openaiAuth: "apiKey" });
    await flush();
    const field = q<HTMLInputElement>("input[aria-label='OpenAI API key']");
    expect(field.placeholder).toBe("sk-…");
    await type(field, "sk-openai");
    await click(button("Save"));
    await flush();
    expect(api.aiSetKey).toHaveBeenCalledWith("openai", "sk-openai");
    await type(q<HTMLInputElement>("input[aria-label='OpenAI model']"), "gpt-5-mini");
    expect(settingsStore.getSettings().openaiModel).toBe("gpt-5-mini");
  });

  it("offers the ant install line until the tool is found, then its sign-in", async () => {
    const { api, copyText } = setup({ claudeAuth: "antCli" });
    await flush();
    expect(q(".code-box").textContent).toContain(antInstallLine(false));
    await click(button("Copy"));
    expect(copyText).toHaveBeenCalledWith("brew install anthropics/tap/ant");
    api.aiStatus.mockResolvedValue({ claudeKey: false, openaiKey: false, antInstalled: true, antPath: "/x/ant" });
    await click(button("Check again"));
    await flush();
    api.aiAntLogin.mockRejectedValueOnce("Sign-in timed out after 5 minutes");
    await click(button("Sign in with Anthropic…"));
    await flush();
    expect(q(".settings-message.bad").textContent).toBe("Sign-in timed out after 5 minutes");
    await click(button("Sign in with Anthropic…"));
    await flush();
    expect(q(".settings-message.ok").textContent).toBe("Signed in with Anthropic.");
    expect(antInstallLine(true)).toContain("xattr -d com.apple.quarantine");
  });

  it("keeps an unlisted Claude model selected as its own entry", async () => {
    setup({ claudeModel: "claude-opus-5" });
    await flush();
    const select = q<HTMLSelectElement>("select[aria-label='Claude model']");
    expect(select.value).toBe("claude-opus-5");
    expect(select.options[select.options.length - 1].textContent).toBe("claude-opus-5");
  });

  it("turns auto-run off and on", async () => {
    setup();
    await flush();
    const box = q<HTMLInputElement>("input[type=checkbox]");
    expect(box.checked).toBe(true);
    await click(box);
    expect(settingsStore.getSettings().aiAutoRun).toBe(false);
  });

  it("replaces a ChatGPT model the account does not list, and signs out", async () => {
    const { api } = setup({ aiProvider: "openai", openaiAuth: "chatgpt", chatgptModel: "old" }, {}, { signedIn: true, email: "a@b.c", planUsage: true });
    await flush();
    expect(settingsStore.getSettings().chatgptModel).toBe("gpt-a");
    expect(document.body.textContent).toContain("● a@b.c · Using ChatGPT plan");
    await click(button("Manage usage"));
    expect(api.openHelpUrl).toHaveBeenCalledWith("https://chatgpt.com/settings/usage");
    await click(button("Sign out"));
    await flush();
    expect(api.chatgptSignOut).toHaveBeenCalled();
    expect(q(".settings-message.ok").textContent).toBe("Signed out");
  });

  it("a sign-in without plan usage says so and the notice sends its acknowledgement when closed", async () => {
    const { api } = setup({ aiProvider: "openai", openaiAuth: "chatgpt" });
    api.chatgptSignIn.mockResolvedValueOnce({ signedIn: true, email: null, planUsage: false, showWelcome: true });
    await flush();
    expect(document.body.textContent).toContain("Sign in to choose from the models your ChatGPT account can use.");
    await click(button("Continue with ChatGPT"));
    await flush();
    expect(q(".settings-message.bad").textContent).toBe(
      "Signed in, but ChatGPT plan usage wasn’t granted. Sign in again and allow it, or use an API key.",
    );
    expect(q(".modal").textContent).toContain("You're using your ChatGPT plan");
    await click(button("Got it"));
    expect(api.chatgptWelcomed).toHaveBeenCalledTimes(1);
    expect(q(".modal")).toBeNull();
  });

  it("keeps the known key status when a refresh of it fails, and does not show a failed removal", async () => {
    const { api } = setup({}, { claudeKey: true });
    await flush();
    expect(q<HTMLInputElement>("input[type=password]").placeholder).toBe("saved in keychain — paste to replace");
    api.aiStatus.mockRejectedValue("the keyring is locked");
    api.aiClearKey.mockRejectedValueOnce("the keyring is locked");
    await click(button("Remove"));
    await flush();
    expect(api.aiStatus).toHaveBeenCalledTimes(2);
    expect(q(".settings-message")).toBeNull();
    expect(q<HTMLInputElement>("input[type=password]").placeholder).toBe("saved in keychain — paste to replace");
    expect(button("Remove")).toBeDefined();
  });

  it("asks for the key status and the account again after each key, sign-in and sign-out action", async () => {
    const { api } = setup({ aiProvider: "openai", openaiAuth: "chatgpt" }, {}, { signedIn: true, email: "a@b.c" });
    let account: ChatGptStatus = { signedIn: true, email: "a@b.c", planUsage: false, showWelcome: false };
    api.chatgptStatus.mockImplementation(async () => account);
    api.chatgptSignIn.mockImplementation(async () => (account = { ...account, planUsage: true }));
    api.chatgptSignOut.mockImplementation(async () => {
      account = { ...account, signedIn: false, planUsage: false };
      return "Signed out";
    });
    await flush();
    // ai_status, chatgpt_status, and the plan's models only while signed in with plan usage.
    const counts = () => [api.aiStatus, api.chatgptStatus, api.chatgptModels].map((f) => f.mock.calls.length);
    expect(counts()).toEqual([1, 1, 0]);
    await click(button("Continue with ChatGPT"));
    await flush();
    expect(counts()).toEqual([2, 2, 1]);
    await click(button("Sign out"));
    await flush();
    expect(counts()).toEqual([3, 3, 1]);
    act(() => settingsStore.updateSettings({ openaiAuth: "apiKey" }));
    await type(q<HTMLInputElement>("input[aria-label='OpenAI API key']"), "sk-x");
    await click(button("Save"));
    await flush();
    expect(counts()).toEqual([4, 4, 1]);
  });

  it("shows the panel message last, under the behaviour and privacy rows", async () => {
    const { api } = setup();
    api.aiSetKey.mockRejectedValueOnce("could not save");
    await flush();
    await type(q<HTMLInputElement>("input[type=password]"), "k");
    await click(button("Save"));
    await flush();
    const message = q(".settings-message");
    expect(message.textContent).toBe("could not save");
    expect(message.parentElement!.lastElementChild).toBe(message);
    expect(message.previousElementSibling!.textContent).toContain("Row data never leaves your machine.");
  });
});
