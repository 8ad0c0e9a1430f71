// Beautify: the SQL formatter with the session's dialect and the keyword-case setting, other options at the
// formatter's defaults. A text the formatter cannot read comes back as an error, never as a changed text.
import { format } from "sql-formatter";
import type { Driver } from "../types";
import { dialectOf } from "./dialect";

export type FormatResult = { ok: true; text: string } | { ok: false; error: string };

export function formatSql(text: string, driver: Driver, uppercaseKeywords: boolean): FormatResult {
  try {
    return {
      ok: true,
      text: format(text, {
        language: dialectOf(driver).language,
        keywordCase: uppercaseKeywords ? "upper" : "preserve",
      }),
    };
  } catch (e) {
    return { ok: false, error: e instanceof Error ? e.message : String(e) };
  }
}
