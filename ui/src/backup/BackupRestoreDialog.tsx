import { useEffect, useRef, useState } from "react";
import { DriverBadge } from "../controls/DriverBadge";
import { Modal } from "../controls/Modal";
import { backend, errorText, type BackendApi } from "../frame/backend";
import {
  canStart,
  doneText,
  formatElapsed,
  initialSelection,
  pickOptions,
  selectedProfile,
  type BackupMode,
} from "../lib/backup/backupDialog";
import { dialectOf } from "../lib/sql/dialect";
import type { ConnectionConfig } from "../lib/types";
import { settingsStore } from "../settings/store";
import "./backup.css";

export interface BackupRestoreDialogProps {
  mode: BackupMode;
  profiles: ConnectionConfig[];
  /** The preselected profile; with at most one listed profile the list cannot be changed. */
  start?: ConnectionConfig | null;
  onClose: () => void;
  /**
   * After a success: "Backed up … to …" or "Restored … into …". A failure that comes after the dialog was
   * closed comes here too, as an error, since the dialog is no longer there to show it.
   */
  onDone: (result: string, failed?: boolean) => void;
  api?: Pick<BackendApi, "pickPath" | "backupDatabase" | "restoreDatabase">;
  now?: () => number;
}

// Dumps one database of a profile into a file the user picks, or runs a picked dump against a database, through
// the vendors' client tools that the core starts. While the tool runs the dialog shows how long it has been
// running. Cancel stays available then: it closes the dialog, but the core cannot stop a tool once started, so
// the tool runs to its end and its outcome still arrives as the done action's text. What the tool printed on
// success is not shown.
export function BackupRestoreDialog({
  mode,
  profiles,
  start,
  onClose,
  onDone,
  api = backend,
  now = Date.now,
}: BackupRestoreDialogProps) {
  const initial = initialSelection(profiles, start);
  const [selectedId, setSelectedId] = useState(initial.selectedId);
  const [database, setDatabase] = useState(initial.database);
  const [customFormat, setCustomFormat] = useState(false);
  const [password, setPassword] = useState("");
  const [runningSince, setRunningSince] = useState<number | null>(null);
  const [tick, setTick] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );

  const running = runningSince !== null;
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => setTick((t) => t + 1), 1000);
    return () => clearInterval(timer);
  }, [running]);

  const profile = selectedProfile(profiles, selectedId, start);
  const asksPassword = profile?.passwordMode === "ask";
  const pg = profile !== null && profile !== undefined && dialectOf(profile.driver).customBackupFormat;
  const listLocked = !!start && profiles.length <= 1;
  const backup = mode === "backup";

  async function run() {
    if (!profile) return;
    setError(null);
    let path: string | null;
    try {
      path = await api.pickPath(backup ? "save" : "open", pickOptions(mode, database, customFormat && pg, new Date(now())));
    } catch {
      return; // a file dialog that could not open is not reported
    }
    if (path === null) return;
    setRunningSince(now());
    const pw = asksPassword ? password : null;
    const toolsDir = String(settingsStore.getSettings().toolsDir ?? "");
    try {
      if (backup) await api.backupDatabase(profile, pw, database, path, customFormat && pg, toolsDir === "" ? null : toolsDir);
      else await api.restoreDatabase(profile, pw, database, path, toolsDir === "" ? null : toolsDir);
      onDone(doneText(mode, database, path));
      // Closed already (Cancel while the tool ran): whatever the window shows now stays.
      if (mounted.current) onClose();
    } catch (e) {
      if (mounted.current) setError(errorText(e));
      else onDone(errorText(e), true);
    } finally {
      if (mounted.current) setRunningSince(null);
    }
  }

  const title = backup ? "Backup database" : "Restore database";
  void tick;
  const elapsed = runningSince !== null ? formatElapsed(now() - runningSince) : "";
  return (
    <Modal
      title={title}
      width={500}
      onClose={onClose}
      className="backup-dialog"
      footer={
        <>
          {running ? (
            <span className="backup-busy" role="status">
              <span className="backup-spinner" aria-hidden="true" />
              {backup ? "Backing up" : "Restoring"} — {elapsed}
            </span>
          ) : null}
          <span className="spacer" />
          <button type="button" className="btn" onClick={onClose}>
            Cancel
          </button>
          <button
            type="button"
            className={backup ? "btn primary" : "btn danger"}
            disabled={!canStart(profile, database, running)}
            onClick={() => void run()}
          >
            {running ? (backup ? "Backing up…" : "Restoring…") : backup ? "Start backup..." : "Choose file & restore..."}
          </button>
        </>
      }
    >
      <div className="form-grid">
        <span className="label">Connection</span>
        <div className="row backup-connection">
          {profile ? <DriverBadge driver={profile.driver} size={20} /> : null}
          <select
            className="input grow"
            aria-label="Connection"
            value={selectedId}
            disabled={listLocked || running}
            onChange={(ev) => {
              const next = profiles.find((p) => p.id === ev.target.value);
              setSelectedId(ev.target.value);
              setDatabase(next?.database ?? "");
            }}
          >
            {profiles.map((p) => (
              <option key={p.id} value={p.id}>
                {p.name} ({p.host})
              </option>
            ))}
            {profiles.some((p) => p.id === selectedId) || !profile ? null : (
              <option value={selectedId}>
                {profile.name} ({profile.host})
              </option>
            )}
          </select>
        </div>

        <label htmlFor="backup-database">Database</label>
        <input
          id="backup-database"
          className="input mono"
          placeholder="database name"
          value={database}
          disabled={running}
          autoFocus
          onChange={(ev) => setDatabase(ev.target.value)}
        />

        {asksPassword ? (
          <>
            <label htmlFor="backup-password">Password</label>
            <input
              id="backup-password"
              type="password"
              className="input"
              value={password}
              disabled={running}
              onChange={(ev) => setPassword(ev.target.value)}
            />
          </>
        ) : null}

        {backup && pg ? (
          <>
            <label htmlFor="backup-format">Format</label>
            <select
              id="backup-format"
              className="input"
              value={customFormat ? "custom" : "plain"}
              disabled={running}
              onChange={(ev) => setCustomFormat(ev.target.value === "custom")}
            >
              <option value="plain">Plain SQL (.sql)</option>
              <option value="custom">Custom archive (.dump, for pg_restore)</option>
            </select>
          </>
        ) : null}
      </div>

      {!backup ? (
        <p className="faint backup-note">
          Statements in the file run against <b>{database === "" ? "the database" : database}</b>. Make sure it’s the right
          target — and only restore dumps you trust: dump files can contain client commands.
          {pg ? (
            <>
              {" "}
              A plain <span className="mono">.sql</span> file is run by psql, which carries out everything the file holds,
              shell commands included.
            </>
          ) : null}
        </p>
      ) : null}

      {error !== null ? <pre className="code-box backup-error">{error}</pre> : null}
    </Modal>
  );
}
