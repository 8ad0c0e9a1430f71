import { useEffect, useState } from "react";
import { shell } from "./shell";

// The menu actions the connection window acts on; it ignores every other id.
export const WELCOME_ACTIONS = ["settings", "new_connection", "backup", "restore"] as const;

// The connection window "main". The saved-connection list and its dialogs live here.
export function WelcomeWindow() {
  const [action, setAction] = useState<string | null>(null);

  useEffect(
    () =>
      shell.listen("menu", (payload) => {
        if (typeof payload === "string" && (WELCOME_ACTIONS as readonly string[]).includes(payload)) {
          setAction(payload);
        }
      }),
    [],
  );

  return (
    <main className="welcome" data-last-action={action ?? undefined}>
      <header className="welcome-header">
        <div>
          <h1>Tabulo</h1>
          <p className="muted">Free, open-source database client</p>
        </div>
      </header>
      <section className="welcome-body">
        <h2>Connections</h2>
      </section>
    </main>
  );
}
