import type { ReactNode } from "react";
import { createPortal } from "react-dom";
import { useEscapeLayer } from "./layers";

export interface ModalProps {
  title?: string;
  children?: ReactNode;
  footer?: ReactNode;
  /** Pixels; the dialog never grows wider than the window minus 32. */
  width?: number;
  onClose: () => void;
  className?: string;
}

// A dialog over a dimmed window. It holds no state and leaves the focus to its fields (autoFocus). Escape
// or a press that starts on the backdrop calls `onClose`; a press that starts inside the dialog does not,
// wherever it ends.
export function Modal({ title, children, footer, width = 480, onClose, className }: ModalProps) {
  useEscapeLayer(onClose);
  return createPortal(
    <div
      className="modal-backdrop"
      onMouseDown={(ev) => {
        if (ev.target === ev.currentTarget) onClose();
      }}
    >
      <div className={className ? `modal ${className}` : "modal"} role="dialog" aria-modal="true" aria-label={title} style={{ width }}>
        {title ? <h2 className="modal-title">{title}</h2> : null}
        <div className="modal-body">{children}</div>
        {footer ? <div className="modal-footer">{footer}</div> : null}
      </div>
    </div>,
    document.body,
  );
}

export interface ConfirmDialogProps {
  title: string;
  children?: ReactNode;
  width?: number;
  /** The label of the button that goes ahead (drawn as dangerous). */
  action: string;
  onConfirm: () => void;
  onCancel: () => void;
  /** The button that has the focus when the dialog opens, if any. */
  focus: "cancel" | "action" | "none";
}

// A question before something that cannot be undone: Cancel, then the action.
export function ConfirmDialog({ title, children, width, action, onConfirm, onCancel, focus }: ConfirmDialogProps) {
  return (
    <Modal
      title={title}
      width={width}
      onClose={onCancel}
      footer={
        <>
          <span className="spacer" />
          <button type="button" className="btn" autoFocus={focus === "cancel"} onClick={onCancel}>
            Cancel
          </button>
          <button type="button" className="btn danger" autoFocus={focus === "action"} onClick={onConfirm}>
            {action}
          </button>
        </>
      }
    >
      {children}
    </Modal>
  );
}
