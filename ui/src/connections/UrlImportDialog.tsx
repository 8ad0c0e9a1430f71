import { useMemo, useState } from "react";
import { Modal } from "../controls/Modal";
import { parseConnectionUrl } from "../lib/connections/connectionEditor";
import type { ConnectionConfig } from "../lib/types";

export interface UrlImportDialogProps {
  onClose: () => void;
  onParsed: (config: ConnectionConfig, password: string) => void;
}

// Reads a profile from a connection URL; Import stays disabled while the text does not parse.
export function UrlImportDialog({ onClose, onParsed }: UrlImportDialogProps) {
  const [text, setText] = useState("");
  const parsed = useMemo(() => parseConnectionUrl(text), [text]);
  const submit = () => {
    if (parsed) onParsed(parsed.config, parsed.password);
  };
  return (
    <Modal
      title="Import connection from URL"
      width={500}
      onClose={onClose}
      footer={
        <>
          <span className="faint">Supports postgresql:// and mysql:// URLs</span>
          <span className="spacer" />
          <button type="button" className="btn" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="btn primary" disabled={!parsed} onClick={submit}>
            Import
          </button>
        </>
      }
    >
      <input
        className="input mono wide"
        autoFocus
        aria-label="Connection URL"
        placeholder="postgresql://user:password@127.0.0.1:5432/database"
        value={text}
        onChange={(ev) => setText(ev.target.value)}
        onKeyDown={(ev) => {
          if (ev.key === "Enter") {
            ev.preventDefault();
            submit();
          }
        }}
      />
    </Modal>
  );
}
