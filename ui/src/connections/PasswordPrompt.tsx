import { useState } from "react";
import { Modal } from "../controls/Modal";
import { passwordPromptTitle } from "../lib/connections/connectionEditor";
import type { ConnectionConfig } from "../lib/types";

export interface PasswordPromptProps {
  profile: Pick<ConnectionConfig, "user" | "name">;
  /** "Connect", or "Test" when the editor's Test asks. */
  submitLabel?: string;
  onClose: () => void;
  onSubmit: (password: string) => void;
}

// Asks for the password of a profile whose password is typed at connect time. The text is handed to the
// one command that uses it and kept nowhere.
export function PasswordPrompt({ profile, submitLabel = "Connect", onClose, onSubmit }: PasswordPromptProps) {
  const [text, setText] = useState("");
  return (
    <Modal
      title={passwordPromptTitle(profile)}
      width={380}
      onClose={onClose}
      footer={
        <>
          <span className="spacer" />
          <button type="button" className="btn" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="btn primary" onClick={() => onSubmit(text)}>
            {submitLabel}
          </button>
        </>
      }
    >
      <input
        type="password"
        className="input wide"
        autoFocus
        aria-label="Password"
        value={text}
        onChange={(ev) => setText(ev.target.value)}
        onKeyDown={(ev) => {
          if (ev.key === "Enter") {
            ev.preventDefault();
            ev.stopPropagation();
            onSubmit(text);
          }
        }}
      />
    </Modal>
  );
}
