import { useState } from "react";
import { Modal } from "../controls/Modal";
import { groupDialogTitle } from "../lib/connections/connectionEditor";

export interface GroupNameDialogProps {
  /** The group's name when renaming, "" for a new group. */
  current: string;
  onClose: () => void;
  onSubmit: (name: string) => void;
}

export function GroupNameDialog({ current, onClose, onSubmit }: GroupNameDialogProps) {
  const [text, setText] = useState(current);
  const name = text.trim();
  const submit = () => {
    if (name !== "") onSubmit(name);
  };
  return (
    <Modal
      title={groupDialogTitle(current)}
      width={340}
      onClose={onClose}
      footer={
        <>
          <span className="spacer" />
          <button type="button" className="btn" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="btn primary" disabled={name === ""} onClick={submit}>
            {current ? "Rename" : "Create"}
          </button>
        </>
      }
    >
      <input
        className="input wide"
        autoFocus
        aria-label="Group name"
        placeholder="Group name"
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
