#pragma once
// PostgreSQL's text form of a query or expression tree: the form the server prints for a rewritten query
// (debug_print_rewritten) and stores in its pg_node_tree columns (view rules, defaults, constraints, index
// expressions). The read-only check reads it to learn, from the server's own parse, what a statement calls.
//
// The reader follows the server's tokenising: tokens are separated by blanks, "(", ")", "{" and "}" stand
// alone, and a backslash takes the next character into the token, so no text inside a name or string can
// open or close a node. Node kinds the reader does not know are reported rather than skipped, so that a
// server version with new kinds of expressions is refused, not misread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tabulo::pg {

struct TreeRelation {
  unsigned oid = 0;
  char kind = 0;  // pg_class.relkind: 'r' table, 'p' partitioned, 'v' view, 'm' materialised view, 'f' foreign, …
  bool operator==(const TreeRelation&) const = default;
};

// The objects a tree refers to, each list in first-seen order without repeats.
struct TreeRefs {
  // Functions called: plain calls, aggregates, window functions, operator functions, window frame and table
  // sampling support functions.
  std::vector<unsigned> functions;
  // Operators applied, including the equality and ordering operators of grouping, sorting and set operations.
  std::vector<unsigned> operators;
  // Types values are converted to or built as: constants, casts, domain checks, function and aggregate
  // results, column definition lists. (Columns read are not listed: reading a value converts nothing.)
  std::vector<unsigned> types;
  // Relations read (range table entries of kind relation).
  std::vector<TreeRelation> relations;
  // The functions and operators of parts without a column reference (or domain value): what the planner may
  // evaluate while it simplifies constant expressions.
  std::vector<unsigned> folded_functions;
  std::vector<unsigned> folded_operators;
  // Node kinds the reader does not know.
  std::vector<std::string> unknown_nodes;
  // A query in the tree that is not a plain SELECT (a utility statement, a write).
  bool not_a_select = false;
};

// Reads a tree's text (a node, a list of nodes, or "<>" for none). Nothing when the text is not well formed.
std::optional<TreeRefs> read_tree_refs(std::string_view text);

}  // namespace tabulo::pg
