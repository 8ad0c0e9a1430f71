import { useState } from "react";
import { errorText, OPENAI_API_KEYS_URL } from "../lib/settings/chatgptAccount";
import { ChatGptAccountRows, ChatGptWelcomeDialog, useChatGptAccount, type ChatGptApi } from "./ChatGptAccount";
import { settingsStore, useSettings } from "./store";

const update = settingsStore.updateSettings;

// The AI tab: the provider, how OpenAI is reached, and the ChatGPT account with its plan models.
export function AiSettingsPanel({ api }: { api: ChatGptApi }) {
  const s = useSettings();
  const account = useChatGptAccount(api);
  const [linkError, setLinkError] = useState<string | null>(null);
  const message = linkError !== null ? { text: linkError, ok: false } : account.message;

  function openKeysPage() {
    setLinkError(null);
    api.openHelpUrl(OPENAI_API_KEYS_URL).catch((e: unknown) => setLinkError(errorText(e)));
  }

  return (
    <>
      <span className="label">Provider</span>
      <div>
        <select className="input" aria-label="Provider" value={String(s.aiProvider)} onChange={(ev) => update({ aiProvider: ev.target.value })}>
          <option value="claude">Claude (Anthropic)</option>
          <option value="openai">OpenAI</option>
        </select>
      </div>
      {s.aiProvider === "openai" ? (
        <>
          <span className="label">Connect with</span>
          <div className="settings-checks">
            <label className="check">
              <input
                type="radio"
                name="openai-auth"
                checked={s.openaiAuth === "chatgpt"}
                onChange={() => update({ openaiAuth: "chatgpt" })}
              />{" "}
              Sign in with ChatGPT (uses your ChatGPT plan)
            </label>
            <label className="check">
              <input type="radio" name="openai-auth" checked={s.openaiAuth !== "chatgpt"} onChange={() => update({ openaiAuth: "apiKey" })} />{" "}
              OpenAI API key
            </label>
          </div>
          {s.openaiAuth === "chatgpt" ? (
            <ChatGptAccountRows account={account} />
          ) : (
            <>
              <span />
              <p className="faint settings-note">
                Create a key at <span className="mono">{OPENAI_API_KEYS_URL}</span>{" "}
                <button type="button" className="btn small" onClick={openKeysPage}>
                  Open
                </button>
              </p>
            </>
          )}
        </>
      ) : null}
      {message ? <p className={`settings-message ${message.ok ? "ok" : "bad"}`}>{message.text}</p> : null}
      {account.noticeShown ? <ChatGptWelcomeDialog onManageUsage={account.openUsage} onClose={account.closeNotice} /> : null}
    </>
  );
}
