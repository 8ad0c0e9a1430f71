// Completion of the schema's table and view names: ranked before the dialect's words of the same match
// quality, and never inside a string, a quoted name or a comment, nor after a ".". The typed word is what the
// servers read as one unquoted name, whatever characters the listed names hold, and a name that cannot stand
// unquoted is written quoted.
import { ifNotIn, type Completion, type CompletionSource } from "@codemirror/autocomplete";
import { dialectOf } from "../lib/sql/dialect";

export const NO_COMPLETION_IN = ["QuotedIdentifier", "String", "LineComment", "BlockComment", "."];

// The characters of an unquoted name on both servers: ASCII letters, digits, "_", "$" and everything from U+0080.
const WORD_BEFORE = /[\w$\u0080-\uffff]+$/;
const WHOLE_WORD = /^[\w$\u0080-\uffff]*$/;

export function tableCompletionSource(tables: readonly string[], driver: string): CompletionSource {
  const dialect = dialectOf(driver);
  const seen = new Set<string>();
  const options: Completion[] = [];
  for (const name of tables) {
    if (!name || seen.has(name)) continue;
    seen.add(name);
    const typed = dialect.identifier(name);
    options.push({ label: name, type: "class", detail: "table", boost: 1, ...(typed === name ? {} : { apply: typed }) });
  }
  return ifNotIn(NO_COMPLETION_IN, (context) => {
    const word = context.matchBefore(WORD_BEFORE);
    if (!word && !context.explicit) return null;
    return { from: word ? word.from : context.pos, options, validFor: WHOLE_WORD };
  });
}
