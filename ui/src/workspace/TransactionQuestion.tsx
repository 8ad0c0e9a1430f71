// The one question asked before a transaction begun in a query tab is lost: closing the window, closing the tab
// that began it, Reconnect. Cancel keeps everything; the other answer goes on.

import { ConfirmDialog } from "../controls/Modal";
import { TRANSACTION_QUESTIONS, type TransactionLoss } from "../lib/workspace/transaction";

export function TransactionQuestion({
  about,
  withEdits = false,
  onCancel,
  onConfirm,
}: {
  about: TransactionLoss;
  /** The window also holds pending edits, which go with it. */
  withEdits?: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const { action, text } = TRANSACTION_QUESTIONS[about];
  return (
    <ConfirmDialog title={TRANSACTION_QUESTIONS.title} width={440} action={action} focus="cancel" onCancel={onCancel} onConfirm={onConfirm}>
      <p className="centered">{text}</p>
      {withEdits ? <p className="centered">{TRANSACTION_QUESTIONS.windowWithEdits}</p> : null}
    </ConfirmDialog>
  );
}
