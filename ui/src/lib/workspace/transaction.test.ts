import { describe, expect, it } from "vitest";
import { NO_TRANSACTION, reportingCalls, transactionReducer, transactionWatch, type TransactionEvent } from "./transaction";

const seen = (open: boolean, by: string | null = null): TransactionEvent => ({ type: "transaction", open, by });
const run = (...events: TransactionEvent[]) => events.reduce(transactionReducer, NO_TRANSACTION);

describe("the session's open transaction", () => {
  it("belongs to the tab whose statements were followed by the first look that found it open, and counts its end", () => {
    const begun = run(seen(false, "t1"), seen(true, "t2"), seen(true, "t3"));
    expect(begun).toEqual({ open: true, owner: "t2", ended: 0 });
    const ended = run(seen(true, "t2"), seen(false, "t3"));
    expect(ended).toEqual({ open: false, owner: null, ended: 1 });
    // Nothing new changes nothing; another one begun and ended counts again.
    expect(transactionReducer(ended, seen(false, "t1"))).toBe(ended);
    expect(run(seen(true, "t2"), seen(false), seen(true, "t4"), seen(false))).toMatchObject({ ended: 2 });
  });

  it("found open by the window itself (start-up, a dialog) belongs to no tab until a tab's look finds it open", () => {
    const s = run(seen(true));
    expect(s.owner).toBeNull();
    expect(transactionReducer(s, seen(true, "t5")).owner).toBe("t5");
    expect(transactionReducer(transactionReducer(s, seen(true, "t5")), seen(true, "t6")).owner).toBe("t5");
  });
});

/** A question the test answers by hand. */
function questions() {
  const pending: { answer: (open: boolean) => void; fail: () => void }[] = [];
  const ask = () =>
    new Promise<boolean>((resolve, reject) => {
      pending.push({ answer: resolve, fail: () => reject(new Error("connection is closed")) });
    });
  return { ask, pending };
}
const settle = () => new Promise((r) => setTimeout(r, 0));

describe("watching the transaction", () => {
  it("asks one question at a time; calls made meanwhile are answered by one more question with the newest caller", async () => {
    const q = questions();
    const reports: [boolean, string | null][] = [];
    const touched = transactionWatch(q.ask, (open, by) => reports.push([open, by]));
    touched("t1");
    touched("t2");
    touched("t3");
    expect(q.pending).toHaveLength(1);
    q.pending[0].answer(true);
    await settle();
    expect(reports).toEqual([[true, "t1"]]);
    expect(q.pending).toHaveLength(2);
    q.pending[1].answer(false);
    await settle();
    expect(reports).toEqual([
      [true, "t1"],
      [false, "t3"],
    ]);
    expect(q.pending).toHaveLength(2);
  });

  it("reports nothing for a question that failed, and asks again for the next call", async () => {
    const q = questions();
    const reports: boolean[] = [];
    const touched = transactionWatch(q.ask, (open) => reports.push(open));
    touched(null);
    q.pending[0].fail();
    await settle();
    touched(null);
    q.pending[1].answer(true);
    await settle();
    expect(reports).toEqual([true]);
  });

  it("tells after the named calls settle, succeeded or failed, and leaves their answers and the other calls as they are", async () => {
    let touches = 0;
    const api = {
      execute: (sql: string) => (sql === "bad" ? Promise.reject("ERROR: syntax") : Promise.resolve([sql])),
      listSchemas: () => Promise.resolve(["public"]),
    };
    const watched = reportingCalls(api, ["execute"], () => touches++);
    await expect(watched.execute("BEGIN")).resolves.toEqual(["BEGIN"]);
    await expect(watched.execute("bad")).rejects.toBe("ERROR: syntax");
    await watched.listSchemas();
    await settle();
    expect(touches).toBe(2);
    expect(watched.listSchemas).toBe(api.listSchemas);
  });
});
