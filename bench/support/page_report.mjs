// What the reports of the benchmark pages share: reading the JSON lines that tabulo-bench-grid writes (on
// stdin), the figures' formats, and the memory lines.

export const ms = (x) => `${x.toFixed(1).padStart(6)} ms`;
export const mb = (b) => `${(b / 1e6).toFixed(1)} MB`;

// Two medians of the same measure, the big case and the little, and their ratio.
export const pair = (x, big, little, bigLabel, littleLabel) =>
  `${bigLabel} ${ms(x[big])}, ${littleLabel} ${ms(x[little])}, ratio ${(x[big] / x[little]).toFixed(2)}`;

// The timings and the three memory figures; `what` names the benchmark when one is missing.
export async function readFigures(what) {
  let text = "";
  for await (const chunk of process.stdin) text += chunk;
  const lines = text
    .split("\n")
    .filter((l) => l.startsWith("{"))
    .map((l) => JSON.parse(l));
  const t = lines.find((l) => l.timing)?.timing;
  const hold = lines.find((l) => l.memory === "hold");
  const raw = lines.find((l) => l.memory === "raw");
  const small = lines.find((l) => l.memory === "small");
  if (!t || !hold || !raw || !small) {
    console.error(text);
    throw new Error(`${what} did not print all its figures`);
  }
  return { t, hold, raw, small };
}

// Prints the page memory held for `result` against its reply (with its target), and the reply parsed alone.
// Each figure is the web process's memory over the same tab before it shows the data, measured in its own
// process.
export function printMemory({ hold, raw, small }, result, target) {
  const held = hold.heldRssAnon - hold.baseRssAnon;
  const shown = small.heldRssAnon - small.baseRssAnon;
  const parsed = raw.heldRssAnon - raw.baseRssAnon;
  const x = (b) => `${(b / hold.replyBytes).toFixed(2)} x`;
  console.log(
    `  page memory held for ${result}: ${mb(held - shown)} for a ${mb(hold.replyBytes)} reply, ${x(held - shown)} ` +
      `(target <= ${target}): the tab showing it ${mb(held)} (${x(held)}) less the tab showing 100 rows ${mb(shown)}`,
  );
  console.log(`  the reply fully parsed, held alone: ${mb(parsed)}, ${x(parsed)}`);
}
