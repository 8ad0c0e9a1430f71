// Completion of the schema's table and view names: ranked before the dialect's words of the same match
// quality, and never inside a string, a quoted name or a comment, nor after a ".".
import { completeFromList, ifNotIn, type Completion, type CompletionSource } from "@codemirror/autocomplete";

export const NO_COMPLETION_IN = ["QuotedIdentifier", "String", "LineComment", "BlockComment", "."];

export function tableCompletionSource(tables: readonly string[]): CompletionSource {
  const seen = new Set<string>();
  const options: Completion[] = [];
  for (const name of tables) {
    if (!name || seen.has(name)) continue;
    seen.add(name);
    options.push({ label: name, type: "class", detail: "table", boost: 1 });
  }
  return ifNotIn(NO_COMPLETION_IN, completeFromList(options));
}
