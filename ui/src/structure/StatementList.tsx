/** Statements for review, one a line; a statement too long for the box wraps under a hanging indent. */
export function StatementList({ statements }: { statements: readonly string[] }) {
  return (
    <div className="code-box review-sql">
      {statements.map((sql, i) => (
        <div key={i} className="review-stmt">
          {sql}
        </div>
      ))}
    </div>
  );
}
