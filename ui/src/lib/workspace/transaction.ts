// A transaction open on the workspace's session. A user can begin one in a query tab (BEGIN, START
// TRANSACTION); until it ends, what it changed (grid commits included, which then work inside it) is not
// committed and goes when the connection closes. The window keeps what the core last said about it: whether
// one is open, which tab's statements opened it (closing that tab asks first) and how many have ended (table
// tabs show the committed rows again then).
//
// The core notes the state whenever the connection is let go and tells it in the session's description
// (`inTransaction`); the window asks again after each command that may have begun or ended one, one question at
// a time (`transactionWatch`), through command clients that report their calls (`reportingCalls`).
//
//   TransactionState, NO_TRANSACTION, transactionReducer(s, event), TransactionEvent
//   transactionWatch(ask, report) → touched(by)
//   reportingCalls(api, names, touched) → the same client, telling `touched` after each named call settles
//   SAVED_IN_TRANSACTION, TRANSACTION_QUESTIONS, TransactionLoss

export interface TransactionState {
  open: boolean;
  /** The tab whose statements were answered by the first look that found it open; null when none did. */
  owner: string | null;
  /** Counts the transactions seen ending (COMMIT, ROLLBACK, a statement that commits, a reconnect). */
  ended: number;
}

export const NO_TRANSACTION: TransactionState = { open: false, owner: null, ended: 0 };

/** What a look found: open or not, after the statements of tab `by` (null: of no tab). */
export type TransactionEvent = { type: "transaction"; open: boolean; by: string | null };

export function transactionReducer(s: TransactionState, e: TransactionEvent): TransactionState {
  if (e.open === s.open) return e.open && s.owner === null && e.by !== null ? { ...s, owner: e.by } : s;
  return e.open ? { ...s, open: true, owner: e.by } : { open: false, owner: null, ended: s.ended + 1 };
}

/**
 * Asks the core after commands, one question at a time: a call made while a question is out is answered by
 * one more question once it is back (the newest caller's tab goes with it), so answers arrive in the order
 * they were asked and the last one is always newer than the last call. A failing question reports nothing.
 */
export function transactionWatch(ask: () => Promise<boolean>, report: (open: boolean, by: string | null) => void): (by: string | null) => void {
  let asking = false;
  let again: { by: string | null } | null = null;
  const look = (by: string | null) => {
    asking = true;
    ask()
      .then(
        (open) => report(open, by),
        () => {},
      )
      .finally(() => {
        asking = false;
        const next = again;
        again = null;
        if (next) look(next.by);
      });
  };
  return (by) => {
    if (asking) again = { by };
    else look(by);
  };
}

type Calls<T> = { [K in keyof T]: T[K] extends (...args: infer A) => Promise<infer R> ? (...args: A) => Promise<R> : T[K] };

/** The client `api` with the calls `names` telling `touched` once they settle, whether they succeeded or not. */
export function reportingCalls<T extends object>(api: T, names: readonly (keyof T)[], touched: () => void): T {
  const out = { ...api } as Calls<T>;
  for (const name of names) {
    const call = api[name] as unknown as (...args: unknown[]) => Promise<unknown>;
    (out as Record<keyof T, unknown>)[name] = (...args: unknown[]) => {
      const p = call(...args);
      p.then(touched, touched);
      return p;
    };
  }
  return out as T;
}

/** How a notice says that what the page just wrote went into the open transaction (a grid commit, a CSV import). */
export const SAVED_IN_TRANSACTION = "saved in the open transaction — not committed until you run COMMIT";

/**
 * What is asked before the open transaction is lost: closing the window, closing the tab that began it, and
 * Reconnect (the new connection holds none; the server rolls the old one back). Cancel keeps everything.
 */
export const TRANSACTION_QUESTIONS = {
  title: "Roll back the open transaction?",
  window: {
    action: "Roll Back & Close",
    text: "A transaction begun in a query tab is still open. Closing the window rolls it back: what it changed is lost.",
  },
  tab: {
    action: "Roll Back & Close",
    text: "This tab began a transaction that is still open. Closing the tab rolls it back: what it changed is lost.",
  },
  reconnect: {
    action: "Roll Back & Reconnect",
    text: "A transaction begun in a query tab is still open. Reconnecting rolls it back: what it changed is lost.",
  },
  windowWithEdits: "This window also has changes that haven’t been committed.",
} as const;

/** What is about to happen to the open transaction. */
export type TransactionLoss = "window" | "tab" | "reconnect";
