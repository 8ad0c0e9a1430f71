// Finding things by a loosely typed name: Open Anything's ranking and the schema picker's filter.
//
//   fuzzyScore(query, name)           lower is better; null: no match
//   rankCandidates(query, candidates) the shown list, best first, at most 60
//   moveHighlight(at, delta, count)   the highlighted row after an arrow key
//   filterSchemas(schemas, filter)    the picker's rows

export type CandidateKind = "table" | "view" | "function" | "query";

export interface Candidate {
  kind: CandidateKind;
  name: string;
  /** A saved query's text. */
  sql?: string;
}

export const MAX_SHOWN = 60;

/**
 * 0 for an empty query; the position of the query in the name when it holds it (ignoring case); else 100
 * plus the gaps when the query's letters appear in order, gaps counted only after the first matched letter.
 */
export function fuzzyScore(query: string, name: string): number | null {
  if (query === "") return 0;
  const q = query.toLowerCase();
  const n = name.toLowerCase();
  const at = n.indexOf(q);
  if (at >= 0) return at;
  let matched = 0;
  let gaps = 0;
  for (let i = 0; i < n.length && matched < q.length; i++) {
    if (n[i] === q[matched]) matched++;
    else if (matched > 0) gaps++;
  }
  return matched === q.length ? 100 + gaps : null;
}

/** Tables, views, functions and saved queries, in that order. */
export function candidatesOf(objects: { tables: readonly string[]; views: readonly string[]; functions: readonly string[] }, saved: readonly { name: string; sql: string }[]): Candidate[] {
  return [
    ...objects.tables.map((name): Candidate => ({ kind: "table", name })),
    ...objects.views.map((name): Candidate => ({ kind: "view", name })),
    ...objects.functions.map((name): Candidate => ({ kind: "function", name })),
    ...saved.map((q): Candidate => ({ kind: "query", name: q.name, sql: q.sql })),
  ];
}

/** Matching candidates by score, then shorter name, then their order; the first 60. */
export function rankCandidates(query: string, candidates: readonly Candidate[]): Candidate[] {
  const scored: { c: Candidate; score: number; i: number }[] = [];
  candidates.forEach((c, i) => {
    const score = fuzzyScore(query, c.name);
    if (score !== null) scored.push({ c, score, i });
  });
  scored.sort((a, b) => a.score - b.score || a.c.name.length - b.c.name.length || a.i - b.i);
  return scored.slice(0, MAX_SHOWN).map((s) => s.c);
}

/** One row down or up, stopping at the ends. */
export const moveHighlight = (at: number, delta: 1 | -1, count: number) => Math.max(0, Math.min(count - 1, at + delta));

/** The schemas whose name holds the filter, ignoring case, in list order. */
export function filterSchemas(schemas: readonly string[], filter: string): string[] {
  const f = filter.toLowerCase();
  return f === "" ? [...schemas] : schemas.filter((s) => s.toLowerCase().includes(f));
}
