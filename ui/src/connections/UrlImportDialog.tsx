import { PromptDialog } from "../controls/PromptDialog";
import { parseConnectionUrl } from "../lib/connections/connectionEditor";
import type { ConnectionConfig } from "../lib/types";

export interface UrlImportDialogProps {
  onClose: () => void;
  onParsed: (config: ConnectionConfig, password: string) => void;
}

// Reads a profile from a connection URL; Import stays disabled while the text does not parse.
export function UrlImportDialog({ onClose, onParsed }: UrlImportDialogProps) {
  return (
    <PromptDialog
      title="Import connection from URL"
      width={500}
      label="Connection URL"
      placeholder="postgresql://user:password@127.0.0.1:5432/database"
      fieldClass="mono"
      submitLabel="Import"
      note="Supports postgresql:// and mysql:// URLs"
      accepts={(text) => parseConnectionUrl(text) !== null}
      onClose={onClose}
      onSubmit={(text) => {
        const parsed = parseConnectionUrl(text);
        if (parsed) onParsed(parsed.config, parsed.password);
      }}
    />
  );
}
