import { PromptDialog } from "../controls/PromptDialog";
import { groupDialogTitle } from "../lib/connections/connectionEditor";

export interface GroupNameDialogProps {
  /** The group's name when renaming, "" for a new group. */
  current: string;
  onClose: () => void;
  /** The trimmed name. */
  onSubmit: (name: string) => void;
}

export function GroupNameDialog({ current, onClose, onSubmit }: GroupNameDialogProps) {
  return (
    <PromptDialog
      title={groupDialogTitle(current)}
      width={340}
      label="Group name"
      placeholder="Group name"
      initial={current}
      submitLabel={current ? "Rename" : "Create"}
      accepts={(text) => text.trim() !== ""}
      onClose={onClose}
      onSubmit={(text) => onSubmit(text.trim())}
    />
  );
}
