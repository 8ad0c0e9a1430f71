import { useEffect, useRef } from "react";
import { Modal } from "../controls/Modal";
import type { BackendApi } from "../frame/backend";
import type { ChatGptModel, ChatGptStatus } from "../frame/types";
import { accountLine } from "../lib/settings/chatgptAccount";
import { settingsStore, useSettings } from "./store";

export type ChatGptApi = Pick<
  BackendApi,
  "chatgptStatus" | "chatgptSignIn" | "chatgptSignOut" | "chatgptModels" | "chatgptWelcomed" | "openHelpUrl"
>;

/** The "Account" and "Model" rows of the ChatGPT sign-in, for the settings grid. */
export function ChatGptAccountRows({
  status,
  models,
  busy,
  onSignIn,
  onSignOut,
  onOpenUsage,
}: {
  status: ChatGptStatus | null;
  models: ChatGptModel[];
  /** A ChatGPT sign-in is under way. */
  busy: boolean;
  onSignIn: () => void;
  onSignOut: () => void;
  onOpenUsage: () => void;
}) {
  const s = useSettings();
  const signedIn = status?.signedIn === true;
  const continueButton = (
    <button type="button" className="btn chatgpt-signin" disabled={busy} onClick={onSignIn}>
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
              <button type="button" className="btn small" onClick={onOpenUsage}>
                Manage usage
              </button>
              <button type="button" className="btn small" onClick={onSignOut}>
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

// The notices open in this page. The settings dialog and the assistant tab can both learn of an unacknowledged
// sign-in at once (the tab when the window gets the focus back from the browser): acknowledging one closes all.
const openNotices = new Set<{ close: () => void }>();

/** The one-time notice after a sign-in that the core reports as not yet acknowledged. */
export function ChatGptWelcomeDialog({ onManageUsage, onClose }: { onManageUsage: () => void; onClose: () => void }) {
  const own = useRef({ close: onClose });
  own.current.close = onClose;
  useEffect(() => {
    const me = own.current;
    openNotices.add(me);
    return () => void openNotices.delete(me);
  }, []);
  const closeAll = () => {
    for (const notice of [...openNotices]) notice.close();
  };
  return (
    <Modal
      title="You're using your ChatGPT plan"
      width={420}
      onClose={closeAll}
      footer={
        <>
          <button type="button" className="btn" onClick={onManageUsage}>
            Manage usage
          </button>
          <span className="spacer" />
          <button type="button" className="btn primary" autoFocus onClick={closeAll}>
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
