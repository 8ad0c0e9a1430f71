// The views present in this build. A view built later replaces its stand-in here, or fills an empty slot;
// the window then offers every entry point that leads to it.

import { SettingsDialogView } from "../settings/SettingsDialog";
import type { WorkspaceViews } from "./extensions";
import { PlainQueryTab, TablePlaceholderTab } from "./placeholders";

export const workspaceViews: WorkspaceViews = {
  tabs: {
    table: TablePlaceholderTab,
    query: PlainQueryTab,
  },
  dialogs: {
    settings: SettingsDialogView,
  },
  queryRuns: false,
  sqlFiles: false,
};
