// MySQL columns whose values are bytes without a character set: BINARY, VARBINARY, the BLOBs, BIT and the
// spatial types. The core sends their values as "0x" and hexadecimal digits, the only text that holds them
// exactly (BIT values as the number they hold), and writes a cell marked binary back as a hexadecimal literal
// (or that number), so a value read is written back byte for byte. PostgreSQL bytea travels as its own
// hexadecimal text and needs no mark.
//
//   isBinaryType(typeName)   the column type (as the table structure gives it, any case) holds bytes
//   binaryLiteral(value)     "0x…" as the literal X'…', a decimal number as it stands, else null

const BINARY_TYPE =
  /^(binary|varbinary|tinyblob|blob|mediumblob|longblob|bit|geometry|point|linestring|polygon|multipoint|multilinestring|multipolygon|geometrycollection)\b/;

/**
 * A column type that holds bytes, in any case ("varbinary(16)", "LONGBLOB"). The name a query result gives a
 * MySQL column, "BLOB", is the protocol's and covers TEXT columns too, so it says nothing; callers that need
 * to know take the types of the table's structure.
 */
export function isBinaryType(typeName: string | undefined): boolean {
  return typeName !== undefined && typeName !== "BLOB" && BINARY_TYPE.test(typeName.toLowerCase());
}

export function binaryLiteral(value: string): string | null {
  if (/^(0|[1-9][0-9]{0,19})$/.test(value)) return value;
  const m = /^0[xX]([0-9a-fA-F]*)$/.exec(value);
  if (!m) return null;
  const digits = m[1].toUpperCase();
  return `X'${digits.length % 2 === 0 ? digits : "0" + digits}'`;
}
