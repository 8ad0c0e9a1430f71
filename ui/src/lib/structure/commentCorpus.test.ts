// The structure changes that the core's integration tests run on both real servers, each under the server's
// default quoting settings and under the other ones (standard_conforming_strings off, NO_BACKSLASH_ESCAPES):
// column comments that a quoting fault would cut short or change. This test keeps the statements in the file
// equal to what the structure editor writes; run it with TABULO_WRITE_CORPUS=1 to write them after a change.
// (MariaDB keeps column comments in a three-byte character set, so the comments stay within the BMP.)
import { readFileSync, writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { expect, it } from "vitest";
import type { ColumnInfo, Driver } from "../types";
import { buildStructureChanges, columnDrafts, newColumnDraft, type ColumnDraft } from "./structureChanges";

/** The schema as the statements name it; the integration test puts its own scratch schema in its place. */
const SCHEMA = "@schema@";
const TABLE = "t";

/** The server and how its session reads a backslash in a plain string (MySQL's NO_BACKSLASH_ESCAPES). */
type Reading = "postgres" | "mysql" | "mysql NO_BACKSLASH_ESCAPES";

interface Case {
  comment: string;
  /** per reading: change the comment (and default) of the loaded column "c", then add a column with the comment */
  statements: Record<Reading, string[]>;
}
interface Corpus {
  comments: string[];
  cases?: Case[];
}

const file = fileURLToPath(new URL("../../../../tests/integration/data/structure_comment_corpus.json", import.meta.url));

const loaded = (driver: Driver): ColumnInfo => ({
  position: 1,
  name: "c",
  dataType: driver === "mysql" ? "varchar(100)" : "character varying(100)",
  nullable: true,
  default: null,
  comment: null,
  isPrimary: false,
  foreign: null,
  extra: null,
});

function statements(driver: Driver, comment: string, i: number, backslashEscapes = true): string[] {
  const [c] = columnDrafts({ columns: [loaded(driver)], indexes: [], primaryKey: [] });
  // The default is SQL text the user typed, written as every setting reads it.
  const changed: ColumnDraft = { ...c, comment, default: "'d''x'" };
  const added: ColumnDraft = { ...newColumnDraft(driver, [changed]), name: `added_${i}`, comment };
  return buildStructureChanges(driver, SCHEMA, TABLE, [changed, added], [], backslashEscapes);
}

it("the corpus holds the statements the structure editor writes", () => {
  const corpus = JSON.parse(readFileSync(file, "utf8")) as Corpus;
  const fresh: Corpus = {
    comments: corpus.comments,
    cases: corpus.comments.map((comment, i) => ({
      comment,
      statements: {
        postgres: statements("postgres", comment, i),
        mysql: statements("mysql", comment, i),
        "mysql NO_BACKSLASH_ESCAPES": statements("mysql", comment, i, false),
      },
    })),
  };
  if (process.env.TABULO_WRITE_CORPUS === "1") writeFileSync(file, `${JSON.stringify(fresh, null, 1)}\n`);
  else expect(corpus).toEqual(fresh);
  expect(fresh.comments.some((c) => c.includes("\\") && c.includes("'"))).toBe(true);
});
