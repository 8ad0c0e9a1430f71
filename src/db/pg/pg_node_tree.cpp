/*
 * Reads the printed text of a query tree in one pass and collects the functions, operators, types
 * and relations it names. Reader takes one token at a time from Lexer and goes down by recursion:
 * item() hands a brace to node() and a parenthesis to list(), and both call item() again for what
 * they hold. node() looks its kind up through kind_of() and writes its findings to the shared
 * TreeRefs. Whether a part depends on a run-time value travels the other way, from children up to
 * the nodes around them.
 */
#include "db/pg/pg_node_tree.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>

namespace tabulo::pg {
namespace {

// Decides which list an oid joins. Types go straight to the result, while functions and operators
// wait in node() until it is known whether their node depends on a run-time value.
enum class Ref { Function, Operator, Type };

struct FieldRef {
  std::string_view node;
  std::string_view field;
  Ref ref;
};

// The fields that name a function, an operator or a conversion's target type, by node kind. A field of
// another kind that holds one of these is not read (reading a column's type converts nothing).
constexpr FieldRef kFieldRefs[] = {
    {"FUNCEXPR", "funcid", Ref::Function},
    {"FUNCEXPR", "funcresulttype", Ref::Type},
    {"AGGREF", "aggfnoid", Ref::Function},
    {"AGGREF", "aggtype", Ref::Type},
    {"WINDOWFUNC", "winfnoid", Ref::Function},
    {"WINDOWFUNC", "wintype", Ref::Type},
    {"OPEXPR", "opno", Ref::Operator},
    {"OPEXPR", "opfuncid", Ref::Function},
    {"DISTINCTEXPR", "opno", Ref::Operator},
    {"DISTINCTEXPR", "opfuncid", Ref::Function},
    {"NULLIFEXPR", "opno", Ref::Operator},
    {"NULLIFEXPR", "opfuncid", Ref::Function},
    {"SCALARARRAYOPEXPR", "opno", Ref::Operator},
    {"SCALARARRAYOPEXPR", "opfuncid", Ref::Function},
    {"SCALARARRAYOPEXPR", "hashfuncid", Ref::Function},
    {"SCALARARRAYOPEXPR", "negfuncid", Ref::Function},
    {"ROWCOMPAREEXPR", "opnos", Ref::Operator},
    {"SORTGROUPCLAUSE", "eqop", Ref::Operator},
    {"SORTGROUPCLAUSE", "sortop", Ref::Operator},
    {"WINDOWCLAUSE", "startInRangeFunc", Ref::Function},
    {"WINDOWCLAUSE", "endInRangeFunc", Ref::Function},
    {"TABLESAMPLECLAUSE", "tsmhandler", Ref::Function},
    {"CTECYCLECLAUSE", "cycle_mark_neop", Ref::Operator},
    {"CTECYCLECLAUSE", "cycle_mark_type", Ref::Type},
    {"CONST", "consttype", Ref::Type},
    {"COERCETODOMAIN", "resulttype", Ref::Type},
    {"COERCEVIAIO", "resulttype", Ref::Type},
    {"ARRAYCOERCEEXPR", "resulttype", Ref::Type},
    {"CONVERTROWTYPEEXPR", "resulttype", Ref::Type},
    {"RELABELTYPE", "resulttype", Ref::Type},
    {"MINMAXEXPR", "minmaxtype", Ref::Type},
    {"RANGETBLFUNCTION", "funccoltypes", Ref::Type},
    {"TABLEFUNC", "coltypes", Ref::Type},
    {"JSONRETURNING", "typid", Ref::Type},
};

// Node kinds that hold nothing the check reads beyond their children (or whose fields are read above).
constexpr std::string_view kKnownNodes[] = {
    "QUERY", "RTE", "RANGETBLENTRY", "RTEPERMISSIONINFO", "ALIAS", "FROMEXPR", "JOINEXPR", "RANGETBLREF",
    "TARGETENTRY", "VAR", "CONST", "PARAM", "AGGREF", "GROUPINGFUNC", "WINDOWFUNC", "SUBSCRIPTINGREF",
    "FUNCEXPR", "NAMEDARGEXPR", "OPEXPR", "DISTINCTEXPR", "NULLIFEXPR", "SCALARARRAYOPEXPR", "BOOLEXPR",
    "SUBLINK", "FIELDSELECT", "FIELDSTORE", "RELABELTYPE", "COERCEVIAIO", "ARRAYCOERCEEXPR",
    "CONVERTROWTYPEEXPR", "COLLATEEXPR", "CASEEXPR", "CASEWHEN", "CASETESTEXPR", "ARRAYEXPR", "ROWEXPR",
    "ROWCOMPAREEXPR", "COALESCEEXPR", "MINMAXEXPR", "SQLVALUEFUNCTION", "XMLEXPR", "NULLTEST", "BOOLEANTEST",
    "COERCETODOMAIN", "COERCETODOMAINVALUE", "SORTGROUPCLAUSE", "GROUPINGSET", "WINDOWCLAUSE", "ROWMARKCLAUSE",
    "COMMONTABLEEXPR", "CTESEARCHCLAUSE", "CTECYCLECLAUSE", "SETOPERATIONSTMT", "RANGETBLFUNCTION",
    "TABLESAMPLECLAUSE", "TABLEFUNC", "WITHCHECKOPTION", "JSONFORMAT", "JSONRETURNING", "JSONVALUEEXPR",
    "JSONCONSTRUCTOREXPR", "JSONISPREDICATE", "JSONBEHAVIOR", "JSONEXPR", "JSONTABLEPATH", "JSONTABLEPATHSCAN",
    "JSONTABLESIBLINGJOIN",
};

// Parts whose value is only known when the query runs: the planner folds nothing that holds one.
constexpr std::string_view kRuntimeValues[] = {"VAR",     "PARAM",        "COERCETODOMAINVALUE", "CASETESTEXPR",
                                               "SUBLINK", "AGGREF",       "WINDOWFUNC",          "GROUPINGFUNC",
                                               "QUERY",   "SQLVALUEFUNCTION"};

// Deep enough for any tree the server prints of a statement it accepted; a deeper text is refused rather
// than read on an unbounded stack.
constexpr int kMaxDepth = 4000;

// The linear search keeps first-seen order. Two TreeRelations are equal only when oid and kind
// both match, so one oid seen with two kinds gives two entries.
template <class T>
void add_unique(std::vector<T>& list, const T& value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

// What the reader knows of one node kind.
struct NodeKind {
  bool known = false;
  bool runtime_value = false;
  std::vector<FieldRef> fields;
};

// The three tables are merged by name on the first call, so AGGREF ends up known, marked as a
// run-time value and holding two fields. The map's keys are views of string literals and stay
// valid. A name not in the map gets the shared empty record, and the lookup adds nothing.
const NodeKind& kind_of(std::string_view name) {
  static const std::unordered_map<std::string_view, NodeKind> kinds = [] {
    std::unordered_map<std::string_view, NodeKind> out;
    for (std::string_view n : kKnownNodes) out[n].known = true;
    for (std::string_view n : kRuntimeValues) out[n].runtime_value = true;
    for (const FieldRef& f : kFieldRefs) out[f.node].fields.push_back(f);
    return out;
  }();
  static const NodeKind unknown;
  auto it = kinds.find(name);
  return it == kinds.end() ? unknown : it->second;
}

// The whole token must be a decimal number that fits: "23" gives 23, while "23x", "-1", "<>" and
// an empty view give nothing.
std::optional<unsigned> as_oid(std::string_view atom) {
  unsigned value = 0;
  auto [ptr, ec] = std::from_chars(atom.data(), atom.data() + atom.size(), value);
  if (ec != std::errc{} || ptr != atom.data() + atom.size() || atom.empty()) return std::nullopt;
  return value;
}

bool is_blank(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}
bool is_delimiter(char c) {
  return c == '(' || c == ')' || c == '{' || c == '}';
}

// Keeps one token read ahead, so that Reader can see where a field's value ends without consuming
// the token that ends it. Tokens are views into the caller's text, which must outlive the lexer.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : s_(text) { ahead_ = scan(); }

  // The next token, or the empty view at the end of the text.
  std::string_view next() {
    const std::string_view token = ahead_;
    ahead_ = scan();
    return token;
  }
  std::string_view peek() const { return ahead_; }

 private:
  // A backslash and the character after it are taken as a pair, and both stay in the token, so an
  // escaped brace never compares equal to a bare one. A backslash at the very end counts as one
  // character, which keeps i_ within the text. A token has at least one character, so an empty
  // view can only mean the end.
  std::string_view scan() {
    while (i_ < s_.size() && is_blank(s_[i_])) ++i_;
    if (i_ >= s_.size()) return {};
    const std::size_t start = i_;
    if (is_delimiter(s_[i_])) {
      ++i_;
    } else {
      while (i_ < s_.size() && !is_blank(s_[i_]) && !is_delimiter(s_[i_])) i_ += s_[i_] == '\\' && i_ + 1 < s_.size() ? 2 : 1;
    }
    return s_.substr(start, i_ - start);
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::string_view ahead_;
};

class Reader {
 public:
  Reader(std::string_view text, TreeRefs& out) : lex_(text), out_(out) {}

  bool read() {
    if (lex_.peek() == "<>") {
      lex_.next();
    } else {
      bool runtime = false;
      if (!item(0, runtime, nullptr)) return false;
    }
    // Anything left after the one tree makes the text malformed.
    return lex_.next().empty();
  }

 private:
  // One node, list or plain token. `runtime` becomes true when it holds a value known only at run time;
  // `atoms` receives its plain tokens (and those of a list directly inside it).
  bool item(int depth, bool& runtime, std::vector<std::string_view>* atoms) {
    // Each open brace or parenthesis adds one to the depth, so the limit bounds the recursion
    // through node() and list() together.
    if (depth > kMaxDepth) return false;
    const std::string_view token = lex_.next();
    // A closer that belongs to a list or node is consumed by list() or node() itself; one that
    // arrives here has no partner.
    if (token.empty() || token == ")" || token == "}") return false;
    if (token == "{") return node(depth + 1, runtime);
    if (token == "(") return list(depth + 1, runtime, atoms);
    if (atoms != nullptr) atoms->push_back(token);
    return true;
  }

  // Passes `atoms` on, so a value printed as (o 23 25) reaches the field as "o", "23" and "25".
  bool list(int depth, bool& runtime, std::vector<std::string_view>* atoms) {
    while (true) {
      const std::string_view token = lex_.peek();
      if (token.empty()) return false;
      if (token == ")") {
        lex_.next();
        return true;
      }
      if (!item(depth, runtime, atoms)) return false;
    }
  }

  bool node(int depth, bool& runtime) {
    const std::string_view name = lex_.next();
    if (name.empty() || is_delimiter(name.front())) return false;
    const NodeKind& kind = kind_of(name);
    // The name is copied because the result outlives the text. Reading goes on, so what lies
    // inside an unknown node is still collected.
    if (!kind.known) add_unique(out_.unknown_nodes, std::string(name));
    // Starts from the node's own kind and is then raised by its children; it is never lowered
    // again.
    bool inner_runtime = kind.runtime_value;
    // Held back until the closing brace, since the arguments that decide about folding may be
    // printed after the function's oid.
    std::vector<unsigned> functions;
    std::vector<unsigned> operators;
    std::string_view rtekind, relkind, command_type, utility;
    std::optional<unsigned> relid;
    std::vector<std::string_view> atoms;
    while (true) {
      const std::string_view token = lex_.next();
      if (token.empty()) return false;
      if (token == "}") break;
      if (token.front() != ':') return false;
      const std::string_view field = token.substr(1);
      atoms.clear();
      // A field's value runs to the next field name or the end of the node.
      while (true) {
        const std::string_view next = lex_.peek();
        if (next.empty()) return false;
        // A field may have no value at all, which leaves `atoms` empty.
        if (next == "}" || next.front() == ':') break;
        if (!item(depth, inner_runtime, &atoms)) return false;
      }
      for (const FieldRef& f : kind.fields) {
        if (f.field != field) continue;
        for (std::string_view atom : atoms) {
          const auto oid = as_oid(atom);
          // Skips tokens that are not numbers, such as the "o" that opens an oid list, and zero,
          // which names no object.
          if (!oid || *oid == 0) continue;
          if (f.ref == Ref::Function) add_unique(functions, *oid);
          if (f.ref == Ref::Operator) add_unique(operators, *oid);
          if (f.ref == Ref::Type) add_unique(out_.types, *oid);
        }
      }
      const std::string_view first = atoms.empty() ? std::string_view{} : atoms.front();
      if (field == "rtekind") rtekind = first;
      if (field == "relid") relid = as_oid(first);
      if (field == "relkind") relkind = first;
      if (field == "commandType") command_type = first;
      // A value that is a node leaves no plain tokens, so "?" stands for a statement that is
      // present, distinct from the "<>" of none.
      if (field == "utilityStmt") utility = atoms.empty() ? "?" : first;
    }
    // Both fields must be there with exactly these values. A missing one stays empty and sets the
    // flag too.
    if (name == "QUERY" && (command_type != "1" || utility != "<>")) out_.not_a_select = true;
    if ((name == "RTE" || name == "RANGETBLENTRY") && rtekind == "0" && relid) {
      // A relkind that is absent or not a single character is reported as '?', so the relation is
      // still listed.
      add_unique(out_.relations, TreeRelation{*relid, relkind.size() == 1 ? relkind.front() : '?'});
    }
    // Take operator 96 applied to a VAR and to a call of function 870 with only constant
    // arguments. The VAR makes the operator's node a run-time one, so 96 goes to `operators`
    // alone, while 870 goes to both `functions` and `folded_functions`. Inner nodes finish first,
    // so their calls are listed before those around them.
    for (unsigned f : functions) {
      add_unique(out_.functions, f);
      if (!inner_runtime) add_unique(out_.folded_functions, f);
    }
    for (unsigned o : operators) {
      add_unique(out_.operators, o);
      if (!inner_runtime) add_unique(out_.folded_operators, o);
    }
    // Only ever raises the caller's flag, because siblings read earlier may have set it already.
    runtime = runtime || inner_runtime;
    return true;
  }

  Lexer lex_;
  TreeRefs& out_;
};

}  // namespace

// On failure the partly filled lists are dropped, so a caller never gets the references of half a
// tree.
std::optional<TreeRefs> read_tree_refs(std::string_view text) {
  TreeRefs refs;
  if (!Reader(text, refs).read()) return std::nullopt;
  return refs;
}

}  // namespace tabulo::pg
