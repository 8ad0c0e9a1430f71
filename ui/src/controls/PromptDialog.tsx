import { useState, type ReactNode } from "react";
import { Modal } from "./Modal";

export interface PromptDialogProps {
  title: string;
  width: number;
  /** The field's accessible name. */
  label: string;
  initial?: string;
  placeholder?: string;
  /** A password field: what is typed is not shown. */
  password?: boolean;
  /** Classes added to the field's own (monospaced text, a hook for tests). */
  fieldClass?: string;
  submitLabel: string;
  /** Whether the text may be submitted now; the button is disabled and Enter does nothing otherwise. */
  accepts?: (text: string) => boolean;
  /** Faint text at the left of the footer. */
  note?: ReactNode;
  onClose: () => void;
  onSubmit: (text: string) => void;
}

// A dialog that asks for one line of text: the field (focused first), Cancel and the action, which Enter in
// the field also takes. The key does not travel on to the window or a dialog beneath.
export function PromptDialog({
  title,
  width,
  label,
  initial = "",
  placeholder,
  password = false,
  fieldClass,
  submitLabel,
  accepts = () => true,
  note,
  onClose,
  onSubmit,
}: PromptDialogProps) {
  const [text, setText] = useState(initial);
  const ok = accepts(text);
  return (
    <Modal
      title={title}
      width={width}
      onClose={onClose}
      footer={
        <>
          {note ? <span className="faint">{note}</span> : null}
          <span className="spacer" />
          <button type="button" className="btn" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="btn primary" disabled={!ok} onClick={() => onSubmit(text)}>
            {submitLabel}
          </button>
        </>
      }
    >
      <input
        type={password ? "password" : "text"}
        className={fieldClass ? `input prompt-field ${fieldClass}` : "input prompt-field"}
        autoFocus
        aria-label={label}
        placeholder={placeholder}
        value={text}
        onChange={(ev) => setText(ev.target.value)}
        onKeyDown={(ev) => {
          if (ev.key !== "Enter") return;
          ev.preventDefault();
          ev.stopPropagation();
          if (ok) onSubmit(text);
        }}
      />
    </Modal>
  );
}
