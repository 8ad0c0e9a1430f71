#include <gtest/gtest.h>

#include "db/pg/pg_node_tree.h"
#include "db/pg/pg_read_only.h"

namespace tabulo::pg {
namespace {

// "SELECT 1 + 2 AS x, now()" as PostgreSQL 15 prints its rewritten tree (debug_pretty_print off).
constexpr std::string_view kSelect =
    R"(({QUERY :commandType 1 :querySource 0 :canSetTag true :utilityStmt <>
:resultRelation 0 :hasAggs false :hasWindowFuncs false :hasTargetSRFs false
:hasSubLinks false :hasDistinctOn false :hasRecursive false :hasModifyingCTE
false :hasForUpdate false :hasRowSecurity false :isReturn false :cteList <>
:rtable <> :jointree {FROMEXPR :fromlist <> :quals <>} :targetList
({TARGETENTRY :expr {OPEXPR :opno 551 :opfuncid 177 :opresulttype 23 :opretset
false :opcollid 0 :inputcollid 0 :args ({CONST :consttype 23 :consttypmod -1
:constcollid 0 :constlen 4 :constbyval true :constisnull false :location 7
:constvalue 4 [ 1 0 0 0 0 0 0 0 ]} {CONST :consttype 23 :consttypmod -1
:constcollid 0 :constlen 4 :constbyval true :constisnull false :location 11
:constvalue 4 [ 2 0 0 0 0 0 0 0 ]}) :location 9} :resno 1 :resname x
:ressortgroupref 0 :resorigtbl 0 :resorigcol 0 :resjunk false} {TARGETENTRY
:expr {FUNCEXPR :funcid 1299 :funcresulttype 1184 :funcretset false
:funcvariadic false :funcformat 0 :funccollid 0 :inputcollid 0 :args <>
:location 19} :resno 2 :resname now :ressortgroupref 0 :resorigtbl 0
:resorigcol 0 :resjunk false}) :override 0 :onConflict <> :returningList <>
:groupClause <> :groupDistinct false :groupingSets <> :havingQual <>
:windowClause <> :distinctClause <> :sortClause <> :limitOffset <> :limitCount
<> :limitOption 0 :rowMarks <> :setOperations <> :constraintDeps <>
:withCheckOptions <> :mergeActionList <> :mergeUseOuterJoin false
:stmt_location 0 :stmt_len 24}))";

TEST(PgNodeTree, ReadsCallsOperatorsAndConversions) {
  const auto refs = read_tree_refs(kSelect);
  ASSERT_TRUE(refs);
  EXPECT_EQ(refs->functions, (std::vector<unsigned>{177, 1299}));
  EXPECT_EQ(refs->operators, (std::vector<unsigned>{551}));
  EXPECT_EQ(refs->types, (std::vector<unsigned>{23, 1184}));
  EXPECT_TRUE(refs->relations.empty());
  EXPECT_TRUE(refs->unknown_nodes.empty());
  EXPECT_FALSE(refs->not_a_select);
}

// Names and strings can hold any character the server escapes; none of them opens or closes a node or
// makes a field of its own.
TEST(PgNodeTree, EscapedTextCannotForgeStructure) {
  const std::string tree =
      R"({QUERY :commandType 1 :utilityStmt <> :targetList ({TARGETENTRY :expr {CONST :consttype 25 :constvalue 4 [ 1 2 3 4 ]} )"
      R"(:resname a\ :funcid\ 99999\ \{FUNCEXPR\ :funcid\ 88888\} :resjunk false} {TARGETENTRY :expr <> :resname )"
      R"(":funcid" :ressortgroupref 0} {TARGETENTRY :expr <> :resname \(\)\{ :resjunk false})})";
  const auto refs = read_tree_refs(tree);
  ASSERT_TRUE(refs);
  EXPECT_TRUE(refs->functions.empty());
  EXPECT_EQ(refs->types, (std::vector<unsigned>{25}));
}

TEST(PgNodeTree, RelationsUtilityQueriesAndUnknownNodes) {
  const auto refs = read_tree_refs(
      "({QUERY :commandType 1 :utilityStmt <> :rtable ({RTE :alias <> :eref {ALIAS :aliasname t :colnames (\"id\")} "
      ":rtekind 0 :relid 16500 :relkind r :rellockmode 1} {RTE :rtekind 0 :relid 16600 :relkind f} {RTE :rtekind 1 "
      ":subquery {QUERY :commandType 1 :utilityStmt <> :targetList ({TARGETENTRY :expr {NEXTVALUEEXPR :seqid 5 "
      ":typeId 20}})}})})");
  ASSERT_TRUE(refs);
  EXPECT_EQ(refs->relations, (std::vector<TreeRelation>{{16500, 'r'}, {16600, 'f'}}));
  EXPECT_EQ(refs->unknown_nodes, (std::vector<std::string>{"NEXTVALUEEXPR"}));
  EXPECT_FALSE(refs->not_a_select);

  for (const char* utility : {"({QUERY :commandType 6 :utilityStmt ? :rtable <>})",
                              "({QUERY :commandType 3 :utilityStmt <> :rtable <>})",
                              "({QUERY :commandType 1 :utilityStmt {VARIABLESHOWSTMT :name x}})"}) {
    const auto r = read_tree_refs(utility);
    ASSERT_TRUE(r) << utility;
    EXPECT_TRUE(r->not_a_select) << utility;
  }
}

// In a stored expression, the planner evaluates calls whose arguments hold no column or domain value.
TEST(PgNodeTree, FoldedCallsAreThoseWithoutRuntimeValues) {
  const auto refs = read_tree_refs(
      "({OPEXPR :opno 97 :opfuncid 66 :args ({VAR :varno 1 :varattno 1 :vartype 23} {FUNCEXPR :funcid 20000 "
      ":funcresulttype 23 :args ({CONST :consttype 23 :constvalue 4 [ 1 0 0 0 0 0 0 0 ]})})} {FUNCEXPR :funcid 20001 "
      ":args ({COERCETODOMAINVALUE :typeId 23})} {FUNCEXPR :funcid 20002 :args <>})");
  ASSERT_TRUE(refs);
  EXPECT_EQ(refs->functions, (std::vector<unsigned>{20000, 66, 20001, 20002}));
  EXPECT_EQ(refs->folded_functions, (std::vector<unsigned>{20000, 20002}));
  EXPECT_TRUE(refs->folded_operators.empty());
}

TEST(PgNodeTree, MalformedTextIsNotRead) {
  for (const char* text : {"({QUERY :commandType 1", "({QUERY :commandType 1}", "{QUERY commandType 1}", ")", "{",
                           "({QUERY :commandType 1})}"}) {
    EXPECT_FALSE(read_tree_refs(text)) << text;
  }
  EXPECT_TRUE(read_tree_refs("<>"));
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "{BOOLEXPR :args (";
  EXPECT_FALSE(read_tree_refs(deep));
}

}  // namespace
}  // namespace tabulo::pg

namespace tabulo {
namespace {

TEST(PgExplainTarget, FindsTheStatementAfterPlainOptions) {
  struct Case {
    const char* sql;
    std::optional<std::size_t> at;
  };
  const Case cases[] = {
      {"explain select 1", 8},
      {"EXPLAIN (COSTS OFF, FORMAT JSON) select 1", 33},
      {"explain /* a /* nested */ b */ verbose select 1", 39},
      {"explain -- note\n(costs off)\nselect 1", 28},
      {"explain (format 'json') select 1", std::nullopt},
      {"explain (costs off -- )\n) select 1", std::nullopt},
      {"explain analyze select 1", std::nullopt},
      {"explainer select 1", std::nullopt},
      {"explain (costs off", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pg_explain_target(c.sql), c.at) << c.sql;
}

}  // namespace
}  // namespace tabulo
