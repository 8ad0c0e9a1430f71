// @vitest-environment happy-dom
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { rootPerTest } from "../testing/dom";
import { SETTINGS_DEFAULTS, type Settings } from "../lib/settings/settingsStore";
import { AiSettingsPanel, antInstallLine, type AiSettingsCommands } from "./AiSettingsPanel";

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

function setup(
  over: Partial<Settings> = {},
  status: Partial<Awaited<ReturnType<AiSettingsCommands["aiStatus"]>>> = {},
  planOver: Partial<Awaited<ReturnType<AiSettingsCommands["chatgptStatus"]>>> = {},
) {
  const plan = { signedIn: false, email: null as string | null, planUsage: false, showWelcome: false, ...planOver };
  const commands: AiSettingsCommands = {
    aiStatus: vi.fn(async () => ({ claudeKey: false, openaiKey: false, antInstalled: false, antPath: null, ...status })),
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
    copyText: vi.fn(),
  };
  const update = vi.fn();
  const settings = { ...SETTINGS_DEFAULTS, ...over } as Settings;
  const render = () =>
    act(() => dom.root.render(<AiSettingsPanel settings={settings} update={update} commands={commands} mac={false} />));
  render();
  return { commands, update, plan };
}

describe("AiSettingsPanel", () => {
  it("saves a key as typed, empties the field, and shows only that a key is saved", async () => {
    const { commands } = setup();
    await flush();
    const field = q<HTMLInputElement>("input[type=password]");
    expect(field.placeholder).toBe("sk-ant-…");
    expect(button("Save").disabled).toBe(true);
    expect(button("Remove")).toBeUndefined();
    vi.mocked(commands.aiStatus).mockResolvedValue({ claudeKey: true, openaiKey: false, antInstalled: false, antPath: null });
    await type(field, "  sk-ant-secret  ");
    await click(button("Save"));
    await flush();
    expect(commands.aiSetKey).toHaveBeenCalledWith("claude", "  sk-ant-secret  ");
    expect(q<HTMLInputElement>("input[type=password]").value).toBe("");
    expect(q<HTMLInputElement>("input[type=password]").placeholder).toBe("saved in keychain — paste to replace");
    expect(q(".ai-message").textContent).toBe("Key saved to your keychain.");
    expect(document.body.textContent).not.toContain("sk-ant-secret");
    await click(button("Remove"));
    expect(commands.aiClearKey).toHaveBeenCalledWith("claude");
  });

  it("shows a failed save in red", async () => {
    const { commands } = setup();
    vi.mocked(commands.aiSetKey).mockRejectedValueOnce("could not save password to keychain: locked");
    await flush();
    await type(q<HTMLInputElement>("input[type=password]"), "k");
    await click(button("Save"));
    await flush();
    expect(q(".ai-message.error").textContent).toBe("could not save password to keychain: locked");
  });

  it("offers the ant install line until the tool is found, then its sign-in", async () => {
    const { commands } = setup({ claudeAuth: "antCli" });
    await flush();
    expect(q(".code-box").textContent).toContain(antInstallLine(false));
    await click(button("Copy"));
    expect(commands.copyText).toHaveBeenCalledWith("brew install anthropics/tap/ant");
    vi.mocked(commands.aiStatus).mockResolvedValue({ claudeKey: false, openaiKey: false, antInstalled: true, antPath: "/x/ant" });
    await click(button("Check again"));
    await flush();
    vi.mocked(commands.aiAntLogin).mockRejectedValueOnce("Sign-in timed out after 5 minutes");
    await click(button("Sign in with Anthropic…"));
    await flush();
    expect(q(".ai-message.error").textContent).toBe("Sign-in timed out after 5 minutes");
    await click(button("Sign in with Anthropic…"));
    await flush();
    expect(q(".ai-message.ok").textContent).toBe("Signed in with Anthropic.");
  });

  it("keeps an unlisted Claude model selected as its own entry", async () => {
    setup({ claudeModel: "claude-opus-5" });
    await flush();
    const select = [...document.querySelectorAll("select")][1] as HTMLSelectElement;
    expect(select.value).toBe("claude-opus-5");
    expect(select.options[select.options.length - 1].textContent).toBe("claude-opus-5");
  });

  it("replaces a ChatGPT model the account does not list, and signs out", async () => {
    const { commands, update } = setup(
      { aiProvider: "openai", openaiAuth: "chatgpt", chatgptModel: "old" },
      {},
      { signedIn: true, email: "a@b.c", planUsage: true },
    );
    await flush();
    expect(update).toHaveBeenCalledWith({ chatgptModel: "gpt-a" });
    expect(document.body.textContent).toContain("● a@b.c · Using ChatGPT plan");
    await click(button("Manage usage"));
    expect(commands.openHelpUrl).toHaveBeenCalledWith("https://chatgpt.com/settings/usage");
    await click(button("Sign out"));
    await flush();
    expect(commands.chatgptSignOut).toHaveBeenCalled();
    expect(q(".ai-message.ok").textContent).toBe("Signed out");
  });

  it("a sign-in without plan usage says so and the notice sends its acknowledgement when closed", async () => {
    const { commands } = setup({ aiProvider: "openai", openaiAuth: "chatgpt" });
    vi.mocked(commands.chatgptSignIn).mockResolvedValueOnce({ signedIn: true, email: null, planUsage: false, showWelcome: true });
    await flush();
    expect(document.body.textContent).toContain("Sign in to choose from the models your ChatGPT account can use.");
    await click(button("Continue with ChatGPT"));
    await flush();
    expect(q(".ai-message.error").textContent).toBe(
      "Signed in, but ChatGPT plan usage wasn’t granted. Sign in again and allow it, or use an API key.",
    );
    expect(q(".modal").textContent).toContain("You're using your ChatGPT plan");
    await click(button("Got it"));
    expect(commands.chatgptWelcomed).toHaveBeenCalledTimes(1);
    expect(q(".modal")).toBeNull();
  });
});
