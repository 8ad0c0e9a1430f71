import { PromptDialog } from "../controls/PromptDialog";
import { passwordPromptTitle } from "../lib/connections/connectionEditor";
import type { ConnectionConfig } from "../lib/types";

export interface PasswordPromptProps {
  profile: Pick<ConnectionConfig, "user" | "name">;
  /** "Connect", or "Test" when the editor's Test asks. */
  submitLabel?: string;
  onClose: () => void;
  onSubmit: (password: string) => void;
}

// Asks for the password of a profile whose password is typed at connect time; an empty one is a password too.
// The text is handed to the one command that uses it and kept nowhere.
export function PasswordPrompt({ profile, submitLabel = "Connect", onClose, onSubmit }: PasswordPromptProps) {
  return (
    <PromptDialog
      title={passwordPromptTitle(profile)}
      width={380}
      label="Password"
      password
      submitLabel={submitLabel}
      onClose={onClose}
      onSubmit={onSubmit}
    />
  );
}
