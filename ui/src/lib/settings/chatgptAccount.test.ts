import { describe, expect, it } from "vitest";
import { accountLine, replacementModel, signInMessage } from "./chatgptAccount";

const status = (over: Partial<{ signedIn: boolean; email: string | null; planUsage: boolean; showWelcome: boolean }>) => ({
  signedIn: true,
  email: "ada@example.com",
  planUsage: true,
  showWelcome: false,
  ...over,
});

describe("ChatGPT account texts", () => {
  it.each([
    [status({}), "● ada@example.com · Using ChatGPT plan", true],
    [status({ email: null }), "● Signed in · Using ChatGPT plan", true],
    [status({ planUsage: false }), "● ada@example.com · plan usage not granted", false],
  ])("account line %#", (s, text, planUsage) => {
    expect(accountLine(s)).toEqual({ text, planUsage });
  });

  it.each([
    [status({}), { text: "Signed in as ada@example.com.", ok: true }],
    [status({ email: null }), { text: "Signed in.", ok: true }],
    [status({ email: "" }), { text: "Signed in.", ok: true }],
    [
      status({ planUsage: false }),
      { text: "Signed in, but ChatGPT plan usage wasn’t granted. Sign in again and allow it, or use an API key.", ok: false },
    ],
  ])("sign-in message %#", (s, message) => {
    expect(signInMessage(s)).toEqual(message);
  });

  it("replaces a stored model only when the account lists others", () => {
    const models = [
      { id: "gpt-5", label: "GPT-5" },
      { id: "o4", label: "o4" },
    ];
    expect(replacementModel(models, "gpt-4.1")).toBe("gpt-5");
    expect(replacementModel(models, "")).toBe("gpt-5");
    expect(replacementModel(models, "o4")).toBeNull();
    expect(replacementModel([], "gpt-4.1")).toBeNull();
  });
});
