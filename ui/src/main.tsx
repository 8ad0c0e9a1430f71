import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { routeForLabel, fatalTextOf, installPageHandlers, showFatal } from "./frame/boot";
import { ErrorBoundary } from "./frame/ErrorBoundary";
import { installEventReceiver, installReplyReceiver, shell } from "./frame/shell";
import { WelcomeWindow } from "./connections/WelcomeWindow";
import { WorkspaceWindow } from "./workspace/WorkspaceWindow";
import { followOtherWindows, settingsStore } from "./settings/store";
import "./styles.css";

// Before any other code of the page runs, and before the first call to the core.
installReplyReceiver(window);

async function boot(): Promise<void> {
  const root = document.getElementById("root");
  // The stored theme, font sizes and stripes apply before anything is shown.
  settingsStore.applySettings();
  installPageHandlers(window, root);
  followOtherWindows(window);
  installEventReceiver(window);
  try {
    if (!root) throw new Error("the page has no root element");
    const route = routeForLabel(await shell.label());
    createRoot(root).render(
      <StrictMode>
        <ErrorBoundary>
          {route.kind === "workspace" ? <WorkspaceWindow sessionId={route.sessionId} /> : <WelcomeWindow />}
        </ErrorBoundary>
      </StrictMode>,
    );
  } catch (err) {
    showFatal(root, fatalTextOf(err));
  }
}

void boot();
