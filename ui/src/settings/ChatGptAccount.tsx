import { useCallback, useEffect, useRef, useState } from "react";
import { Modal } from "../controls/Modal";
import type { BackendApi } from "../frame/backend";
import type { ChatGptModel, ChatGptStatus } from "../frame/types";
import {
  accountLine,
  CHATGPT_USAGE_URL,
  errorText,
  replacementModel,
  signInMessage,
  type PanelMessage,
} from "../lib/settings/chatgptAccount";
import { settingsStore, useSettings } from "./store";

export type ChatGptApi = Pick<
  BackendApi,
  "chatgptStatus" | "chatgptSignIn" | "chatgptSignOut" | "chatgptModels" | "chatgptWelcomed" | "openHelpUrl"
>;

export interface ChatGptAccount {
  status: ChatGptStatus | null;
  models: ChatGptModel[];
  busy: boolean;
  message: PanelMessage | null;
  noticeShown: boolean;
  refresh(): Promise<void>;
  signIn(): Promise<void>;
  signOut(): Promise<void>;
  openUsage(): void;
  closeNotice(): void;
}

// The account as the settings dialog sees it: status and plan models asked of the core when the panel
// opens and after every sign-in or sign-out. The state lives as long as the panel.
export function useChatGptAccount(api: ChatGptApi): ChatGptAccount {
  const [status, setStatus] = useState<ChatGptStatus | null>(null);
  const [models, setModels] = useState<ChatGptModel[]>([]);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<PanelMessage | null>(null);
  const [noticeShown, setNoticeShown] = useState(false);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const refresh = useCallback(async () => {
    let s: ChatGptStatus | null = null;
    try {
      s = await api.chatgptStatus();
    } catch {
      s = null; // a status that cannot be read counts as signed out
    }
    if (!alive.current) return;
    setStatus(s);
    if (!s || !s.signedIn || !s.planUsage) return;
    try {
      const list = await api.chatgptModels();
      if (!alive.current) return;
      setModels(list);
      const replacement = replacementModel(list, String(settingsStore.getSettings().chatgptModel));
      if (replacement !== null) settingsStore.updateSettings({ chatgptModel: replacement });
    } catch (e) {
      if (!alive.current) return;
      setModels([]);
      setMessage({ text: errorText(e), ok: false });
    }
  }, [api]);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  const signIn = useCallback(async () => {
    setBusy(true);
    setMessage({ text: "Finish signing in in your browser…", ok: true });
    try {
      const reply = await api.chatgptSignIn();
      if (!alive.current) return;
      setMessage(signInMessage(reply));
      if (reply.showWelcome) setNoticeShown(true);
      await refresh();
    } catch (e) {
      if (alive.current) setMessage({ text: errorText(e), ok: false });
    } finally {
      if (alive.current) setBusy(false);
    }
  }, [api, refresh]);

  const signOut = useCallback(async () => {
    let text: string;
    try {
      text = await api.chatgptSignOut();
    } catch (e) {
      text = errorText(e);
    }
    if (!alive.current) return;
    setMessage({ text, ok: true });
    setModels([]);
    await refresh();
  }, [api, refresh]);

  const openUsage = useCallback(() => {
    api.openHelpUrl(CHATGPT_USAGE_URL).catch((e: unknown) => {
      if (alive.current) setMessage({ text: errorText(e), ok: false });
    });
  }, [api]);

  const closeNotice = useCallback(() => {
    setNoticeShown(false);
    setStatus((s) => (s ? { ...s, showWelcome: false } : s));
    api.chatgptWelcomed().catch(() => undefined); // not waited for, not shown
  }, [api]);

  return { status, models, busy, message, noticeShown, refresh, signIn, signOut, openUsage, closeNotice };
}

/** The "Account" and "Model" rows of the ChatGPT sign-in, for the settings grid. */
export function ChatGptAccountRows({ account }: { account: ChatGptAccount }) {
  const s = useSettings();
  const { status, models, busy } = account;
  const signedIn = status?.signedIn === true;
  const continueButton = (
    <button type="button" className="btn chatgpt-signin" disabled={busy} onClick={() => void account.signIn()}>
      {busy ? "Waiting for browser…" : "Continue with ChatGPT"}
    </button>
  );
  return (
    <>
      <span className="label">Account</span>
      <div className="chatgpt-account">
        {signedIn && status ? (
          <>
            <div className="row chatgpt-line">
              <span className={status.planUsage ? "chatgpt-ok" : "chatgpt-warn"}>{accountLine(status).text}</span>
              <button type="button" className="btn small" onClick={account.openUsage}>
                Manage usage
              </button>
              <button type="button" className="btn small" onClick={() => void account.signOut()}>
                Sign out
              </button>
            </div>
            {status.planUsage ? null : continueButton}
          </>
        ) : (
          <>
            {continueButton}
            <p className="faint settings-note">Eligible requests use your ChatGPT plan — no API key needed.</p>
          </>
        )}
      </div>
      <span className="label">Model</span>
      <div>
        {models.length > 0 ? (
          <select
            className="input"
            aria-label="ChatGPT model"
            value={String(s.chatgptModel)}
            onChange={(ev) => settingsStore.updateSettings({ chatgptModel: ev.target.value })}
          >
            {models.map((m, i) => (
              <option key={`${m.id}-${i}`} value={m.id}>
                {m.label}
              </option>
            ))}
          </select>
        ) : (
          <p className="faint settings-note">Sign in to choose from the models your ChatGPT account can use.</p>
        )}
      </div>
    </>
  );
}

/** The one-time notice after a sign-in that the core reports as not yet acknowledged. */
export function ChatGptWelcomeDialog({ onManageUsage, onClose }: { onManageUsage: () => void; onClose: () => void }) {
  return (
    <Modal
      title="You're using your ChatGPT plan"
      width={420}
      onClose={onClose}
      footer={
        <>
          <button type="button" className="btn" onClick={onManageUsage}>
            Manage usage
          </button>
          <span className="spacer" />
          <button type="button" className="btn primary" autoFocus onClick={onClose}>
            Got it
          </button>
        </>
      }
    >
      <p className="settings-note">
        Ask AI requests made with OpenAI now use your ChatGPT plan. Tabulo itself is free and doesn’t charge anything — you can see and
        manage this usage in your ChatGPT settings.
      </p>
    </Modal>
  );
}
