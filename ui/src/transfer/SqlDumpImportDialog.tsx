import { useEffect, useRef, useState } from "react";
import { Modal } from "../controls/Modal";
import { errorText } from "../frame/backend";
import { shell } from "../frame/shell";
import { dumpPreview, dumpStatements, ranConsoleLine, ranNotice, runLabel, runProgressText, transactionByDefault } from "../lib/transfer/dumpImport";
import { useBackend, useWorkspace } from "../host/context";
import "./transfer.css";

interface LoadedDump {
  path: string;
  statements: string[];
}

// Runs the statements of a SQL file with one run_statements call, in one transaction when the user leaves
// that on. A file that only a vendor's own client can run is refused whole, pointing to Restore.
export function SqlDumpImportDialog({ onClose }: { onClose: () => void }) {
  const ws = useWorkspace();
  const api = useBackend();
  const [shownPath, setShownPath] = useState<string | null>(null);
  // The statements always travel with the path they were read from, so a run never uses another file's.
  const [dump, setDump] = useState<LoadedDump | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [transaction, setTransaction] = useState(() => transactionByDefault(ws.driver));
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState<{ done: number; total: number } | null>(null);
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );

  async function chooseFile() {
    let path: string | null;
    try {
      path = await api.pickPath("open", { filterName: "SQL", extensions: ["sql", "txt"] });
    } catch {
      return;
    }
    if (path === null) return;
    setShownPath(path);
    setDump(null);
    setProblem(null);
    try {
      const text = await api.readTextFile(path);
      if (!mounted.current) return;
      const reading = dumpStatements(text, ws.driver);
      if ("refused" in reading) setProblem(reading.refused);
      else setDump({ path, statements: reading.statements });
    } catch (e) {
      if (mounted.current) setProblem(errorText(e));
    }
  }

  // The core reports the statements done while the batch runs.
  useEffect(() => {
    if (!running) return;
    return shell.listen("statements-progress", (p) => {
      const { done, total } = (p ?? {}) as { done?: unknown; total?: unknown };
      if (typeof done === "number" && typeof total === "number") setProgress({ done, total });
    });
  }, [running]);

  async function run() {
    if (!dump || dump.statements.length === 0 || running) return;
    setProgress(null);
    setRunning(true);
    try {
      const ran = await api.runStatements(ws.sessionId, dump.statements, transaction);
      ws.log(ranConsoleLine(ran.length, dump.path));
      ws.toast(ranNotice(ran.length));
      window.dispatchEvent(new Event("tabulo:refresh-objects"));
      onClose();
    } catch (e) {
      ws.toast(errorText(e), true);
    } finally {
      if (mounted.current) setRunning(false);
    }
  }

  const n = dump?.statements.length ?? 0;
  return (
    <Modal
      title="Import SQL dump"
      width={640}
      onClose={onClose}
      className="transfer-dialog dump-import-dialog"
      footer={
        <>
          <label className="check">
            <input type="checkbox" checked={transaction} disabled={running} onChange={(ev) => setTransaction(ev.target.checked)} /> Run in a
            transaction (stop & roll back on error)
          </label>
          <span className="spacer" />
          <span className="faint transfer-progress" role="status">
            {running ? runProgressText(progress, n) : ""}
          </span>
          <button type="button" className="btn" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="btn primary" disabled={n === 0 || running} onClick={() => void run()}>
            {runLabel(n, running)}
          </button>
        </>
      }
    >
      <div className="row transfer-file">
        <button type="button" className="btn" disabled={running} onClick={() => void chooseFile()}>
          Choose file…
        </button>
        <span className={shownPath ? "mono transfer-path" : "faint"}>{shownPath ?? "no file selected"}</span>
      </div>
      {problem ? (
        <p className="transfer-error" role="alert">
          {problem}
        </p>
      ) : null}
      {n > 0 ? <pre className="code-box dump-preview">{dumpPreview(dump!.statements)}</pre> : null}
    </Modal>
  );
}
