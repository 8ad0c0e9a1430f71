// The views present in this build. A view built later replaces its stand-in here, or fills an empty slot;
// the window then offers every entry point that leads to it.

import { BackupRestoreDialog } from "../backup/BackupRestoreDialog";
import { DetailsPane } from "../details/DetailsPane";
import { SettingsDialogView } from "../settings/SettingsDialog";
import { WorkspaceOverviewTab, WorkspaceProcessTab, WorkspaceTableTab } from "../table/plugIn";
import type { WorkspaceViews } from "./extensions";
import { PlainQueryTab } from "./placeholders";

export const workspaceViews: WorkspaceViews = {
  tabs: {
    table: WorkspaceTableTab,
    query: PlainQueryTab,
    overview: WorkspaceOverviewTab,
    processes: WorkspaceProcessTab,
  },
  dialogs: {
    settings: SettingsDialogView,
    backup: BackupRestoreDialog,
  },
  details: DetailsPane,
  queryRuns: false,
  sqlFiles: true,
};
