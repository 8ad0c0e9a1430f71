import { useEffect, useId, useRef, type KeyboardEvent } from "react";
import { Modal } from "../controls/Modal";
import { useMachine } from "../controls/useMachine";
import type { BackendApi } from "../frame/backend";
import { errorText } from "../frame/backend";
import {
  editorTitle,
  namePlaceholder,
  passwordPlaceholder,
  portFromText,
  portText,
  SSL_MODE_LABELS,
  sshPasswordPlaceholder,
} from "../lib/connections/connectionEditor";
import { isImeOrRepeat } from "../lib/connections/connectionList";
import {
  editorProfileToSend,
  editorReducer,
  initialEditorState,
  statusLine,
  type EditorEvent,
  type EditorState,
} from "../lib/connections/editorState";
import { driverInfo, STATUS_COLORS, TAGS } from "../lib/settings/settingsStore";
import type { ConnectionConfig, PasswordMode, SshConfig, SslMode } from "../lib/types";
import { PasswordPrompt } from "./PasswordPrompt";

export interface ConnectionFormProps {
  profile: ConnectionConfig;
  /**
   * The SSH host key of the newest stored copy of this profile, when there is one: connecting pins a key after
   * the editor opened, and a save must not write the older one back.
   */
  storedHostKey?: string | null;
  /** A password handed in by a URL import. */
  password?: string;
  /** Every group name, offered as suggestions. */
  groups: readonly string[];
  api: Pick<BackendApi, "saveConnection" | "testConnection" | "pickPath">;
  onClose: () => void;
  onSaved: (saved: ConnectionConfig) => void;
  onConnect: (saved: ConnectionConfig, password: string | null) => void;
}

const BOOTSTRAP_PLACEHOLDER = {
  postgres: "SET search_path TO app, public;\nSET statement_timeout = '30s';",
  mysql: "SET SESSION sql_mode = 'STRICT_ALL_TABLES';",
} as const;

const TEXT_INPUT_TYPES = new Set(["text", "password", "search", ""]);

const STATUS_CLASS = { muted: "muted", ok: "status-ok", error: "status-error" } as const;

// The connection editor. It never learns a stored password: it sends one only when the user typed it, and
// the core decides what a missing one means. The state and its rules are `editorReducer`; this view sends the
// Save or Test the state asks for and reports the answer.
export function ConnectionForm({
  profile: initial,
  storedHostKey,
  password: handedIn = "",
  groups,
  api,
  onClose,
  onSaved,
  onConnect,
}: ConnectionFormProps) {
  const [st, send, current] = useMachine(editorReducer, () => initialEditorState(initial, handedIn));
  // Cancel and Escape stay available while a save is under way; once the editor has closed, the save's
  // outcome must neither close whatever dialog is open by then nor connect.
  const closedRef = useRef(false);
  useEffect(() => {
    closedRef.current = false;
    return () => {
      closedRef.current = true;
    };
  }, []);
  const groupListId = useId();

  // The stored host key follows the newest copy until the user forgets it here.
  useEffect(() => {
    send({ type: "storedHostKey", key: storedHostKey });
  }, [storedHostKey, send]);

  const p = st.profile;
  const info = driverInfo(p.driver);
  const ssh = p.ssh;
  const sshOn = ssh?.enabled === true;
  const saved = p.id !== "";

  const set = <K extends keyof ConnectionConfig>(key: K, value: ConnectionConfig[K]) => send({ type: "edit", change: { [key]: value } });
  const setSsh = <K extends keyof SshConfig>(key: K, value: SshConfig[K]) => send({ type: "editSsh", change: { [key]: value } });

  function save(then: "close" | "connect") {
    // One save at a time: a second click while the first is under way would save a new profile twice.
    const before = current().saving;
    const req = send({ type: "saveAsked", then }).saving;
    if (!req || req === before) return;
    api.saveConnection(req.profile, req.password).then(
      (result) => {
        send({ type: "saved", seq: req.seq, id: result.id });
        if (closedRef.current) return;
        if (req.then === "close") onSaved(result);
        else onConnect(result, req.connectPassword);
      },
      (err: unknown) => send({ type: "saveFailed", seq: req.seq, error: errorText(err) }),
    );
  }

  function runTest(req: EditorState["testing"]) {
    if (!req) return;
    api.testConnection(req.profile, req.password).then(
      (version) => send({ type: "tested", seq: req.seq, version }),
      (err: unknown) => send({ type: "testFailed", seq: req.seq, error: errorText(err) }),
    );
  }
  const test = (e: EditorEvent) => {
    const before = current().testing;
    const after = send(e).testing;
    if (after !== before) runTest(after);
  };

  async function browseKey() {
    try {
      const path = await api.pickPath("open");
      if (path !== null) setSsh("keyPath", path);
    } catch {
      // a dialog that could not open changes nothing
    }
  }

  // Enter in a text field of the form connects; not the Enter that ends an input method's composition, nor a
  // held key's repeats.
  function onFormKey(ev: KeyboardEvent<HTMLDivElement>) {
    const el = ev.target as HTMLElement;
    if (ev.key !== "Enter" || el.tagName !== "INPUT" || !TEXT_INPUT_TYPES.has((el as HTMLInputElement).type)) return;
    if (isImeOrRepeat(ev.nativeEvent)) return;
    ev.preventDefault();
    save("connect");
  }

  const status = statusLine(st);
  const tagKnown = TAGS.some((t) => t.id === p.tag);

  return (
    <>
      <Modal
        title={editorTitle(p.driver)}
        width={540}
        onClose={onClose}
        className="connection-form"
        footer={
          <>
            {/* Above the buttons, outside the scrolled body, so the answer to Test or Save shows where it was asked;
                it takes no room while empty. */}
            <div className={status ? `cf-status ${STATUS_CLASS[status.kind]}` : "cf-status"} role="status">
              {status?.text || null}
            </div>
            <button type="button" className={sshOn ? "btn on" : "btn"} aria-pressed={sshOn} onClick={() => send({ type: "overSsh" })}>
              Over SSH
            </button>
            <button type="button" className="btn" onClick={onClose}>
              Cancel
            </button>
            <span className="spacer" />
            <button type="button" className="btn" disabled={st.saving !== null} onClick={() => save("close")}>
              Save
            </button>
            <button type="button" className="btn" disabled={st.testing !== null} onClick={() => test({ type: "testAsked" })}>
              Test
            </button>
            <button type="button" className="btn primary" disabled={st.saving !== null} onClick={() => save("connect")}>
              Connect
            </button>
          </>
        }
      >
        <div className="cf-grid" onKeyDown={onFormKey}>
          <label htmlFor="cf-name">Name</label>
          <input
            id="cf-name"
            className="input"
            autoFocus
            value={p.name}
            placeholder={namePlaceholder(p.database)}
            onChange={(ev) => set("name", ev.target.value)}
          />

          <span className="label">Status color</span>
          <div className="cf-line">
            <div className="swatches" role="radiogroup" aria-label="Status color">
              {STATUS_COLORS.map((c) => (
                <button
                  type="button"
                  key={c || "none"}
                  role="radio"
                  aria-checked={p.color === c}
                  title={c || "None"}
                  className={[c ? "swatch" : "swatch none", p.color === c ? "current" : ""].filter(Boolean).join(" ")}
                  style={c ? { background: c } : undefined}
                  onClick={() => set("color", c)}
                />
              ))}
            </div>
            <span className="cf-sub">Tag</span>
            <select className="input cf-tag" aria-label="Tag" value={p.tag} onChange={(ev) => set("tag", ev.target.value)}>
              {TAGS.map((t) => (
                <option key={t.id} value={t.id}>
                  {t.label}
                </option>
              ))}
              {tagKnown ? null : <option value={p.tag}>{p.tag === "" ? "none" : p.tag}</option>}
            </select>
          </div>

          <label htmlFor="cf-host">Host</label>
          <div className="cf-line">
            <input id="cf-host" className="input grow" value={p.host} placeholder="127.0.0.1" onChange={(ev) => set("host", ev.target.value)} />
            <label className="cf-sub" htmlFor="cf-port">
              Port
            </label>
            <input
              id="cf-port"
              className="input cf-port"
              inputMode="numeric"
              value={portText(p.port)}
              placeholder={String(info.defaultPort)}
              onChange={(ev) => set("port", portFromText(ev.target.value))}
            />
          </div>

          <label htmlFor="cf-user">User</label>
          <div className="cf-line">
            <input id="cf-user" className="input grow" value={p.user} placeholder={info.defaultUser} onChange={(ev) => set("user", ev.target.value)} />
            <label className="cf-sub" htmlFor="cf-group">
              Group
            </label>
            <input
              id="cf-group"
              className="input cf-group"
              list={groupListId}
              value={p.group}
              placeholder="none"
              onChange={(ev) => set("group", ev.target.value)}
            />
            <datalist id={groupListId}>
              {groups.map((g) => (
                <option key={g} value={g} />
              ))}
            </datalist>
          </div>

          <label htmlFor="cf-password">Password</label>
          <div className="cf-line">
            <input
              id="cf-password"
              type="password"
              className="input grow"
              disabled={p.passwordMode === "ask"}
              value={st.password}
              placeholder={passwordPlaceholder(p, st.passwordTouched)}
              onChange={(ev) => send({ type: "passwordTyped", text: ev.target.value })}
            />
            <select
              className="input cf-mode"
              aria-label="Password storage"
              value={p.passwordMode}
              onChange={(ev) => set("passwordMode", ev.target.value as PasswordMode)}
            >
              <option value="keychain">Store in keychain</option>
              <option value="ask">Ask every time</option>
            </select>
          </div>

          <label htmlFor="cf-database">Database</label>
          <div className="cf-line">
            <input
              id="cf-database"
              className="input grow"
              value={p.database}
              placeholder="database name"
              onChange={(ev) => set("database", ev.target.value)}
            />
            <button
              type="button"
              className={p.bootstrap.trim() !== "" ? "btn on" : "btn"}
              onClick={() => send({ type: "bootstrapOpened" })}
            >
              Bootstrap commands...
            </button>
          </div>

          <label htmlFor="cf-ssl">SSL mode</label>
          <select id="cf-ssl" className="input" value={p.sslMode} onChange={(ev) => set("sslMode", ev.target.value as SslMode)}>
            {SSL_MODE_LABELS.map((m) => (
              <option key={m.value} value={m.value}>
                {m.label}
              </option>
            ))}
          </select>

          {sshOn && ssh ? (
            <>
              <div className="form-section">SSH tunnel</div>

              <label htmlFor="cf-ssh-host">Server</label>
              <div className="cf-line">
                <input
                  id="cf-ssh-host"
                  className="input grow"
                  value={ssh.host}
                  placeholder="bastion.example.com"
                  onChange={(ev) => setSsh("host", ev.target.value)}
                />
                <label className="cf-sub" htmlFor="cf-ssh-port">
                  Port
                </label>
                <input
                  id="cf-ssh-port"
                  className="input cf-port"
                  inputMode="numeric"
                  value={portText(ssh.port)}
                  placeholder="22"
                  onChange={(ev) => setSsh("port", portFromText(ev.target.value))}
                />
              </div>

              <label htmlFor="cf-ssh-user">User</label>
              <input id="cf-ssh-user" className="input" value={ssh.user} placeholder="ssh user" onChange={(ev) => setSsh("user", ev.target.value)} />

              <label htmlFor="cf-ssh-password">{st.useSshKey ? "Passphrase" : "Password"}</label>
              <div className="cf-line">
                <input
                  id="cf-ssh-password"
                  type="password"
                  className="input grow"
                  value={st.sshPassword}
                  placeholder={sshPasswordPlaceholder(saved, st.sshPasswordTouched, st.useSshKey)}
                  onChange={(ev) => send({ type: "sshPasswordTyped", text: ev.target.value })}
                />
                <label className="check">
                  <input type="checkbox" checked={st.useSshKey} onChange={(ev) => send({ type: "useSshKey", on: ev.target.checked })} /> Use SSH key
                </label>
              </div>

              {st.useSshKey ? (
                <>
                  <label htmlFor="cf-ssh-key">Private key</label>
                  <div className="cf-line">
                    <input
                      id="cf-ssh-key"
                      className="input mono grow"
                      value={ssh.keyPath ?? ""}
                      placeholder="~/.ssh/id_ed25519"
                      onChange={(ev) => setSsh("keyPath", ev.target.value)}
                    />
                    <button type="button" className="btn" onClick={() => void browseKey()}>
                      Browse…
                    </button>
                  </div>
                </>
              ) : null}

              {ssh.hostKey ? (
                <>
                  <span className="label">Host key</span>
                  <div className="cf-line">
                    <span className="cf-hostkey mono faint" title={ssh.hostKey}>
                      {ssh.hostKey}
                    </span>
                    <button
                      type="button"
                      className="btn small"
                      onClick={() => send({ type: "forgetHostKey" })}
                    >
                      Forget
                    </button>
                  </div>
                </>
              ) : null}
            </>
          ) : null}

        </div>
      </Modal>

      {st.over === "bootstrap" ? (
        <Modal
          title="Bootstrap commands"
          width={520}
          onClose={() => send({ type: "overClosed" })}
          footer={
            <>
              <span className="faint">Run after every connect, e.g. SET statement_timeout = '30s';</span>
              <span className="spacer" />
              <button type="button" className="btn primary" onClick={() => send({ type: "overClosed" })}>
                Done
              </button>
            </>
          }
        >
          <textarea
            className="input mono wide bootstrap-text"
            autoFocus
            spellCheck={false}
            aria-label="Bootstrap commands"
            value={p.bootstrap}
            placeholder={BOOTSTRAP_PLACEHOLDER[p.driver]}
            onChange={(ev) => set("bootstrap", ev.target.value)}
          />
        </Modal>
      ) : null}

      {st.over === "testPrompt" ? (
        <PasswordPrompt
          profile={editorProfileToSend(st)}
          submitLabel="Test"
          onClose={() => send({ type: "overClosed" })}
          onSubmit={(password) => test({ type: "testPromptSubmitted", password })}
        />
      ) : null}
    </>
  );
}
