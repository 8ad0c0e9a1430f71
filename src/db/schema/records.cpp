/*
 * Turns catalogue rows into schema records and writes those records as JSON. Row cells are read
 * through cell_at and cell_text, so a NULL or a short row gives an empty name instead of an
 * out-of-range access. Each to_json replaces whatever its target held, and records that contain
 * other records rely on the overloads for those. Names are put in dependency order by repeated
 * passes over the list.
 */
#include "db/schema/records.h"

#include "db/driver_ops.h"

namespace tabulo {
namespace {

// NULL becomes JSON null while an empty text stays "", so a reader can tell a column without a
// default from one whose default text is empty.
Json optional_text(const std::optional<std::string>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace

Dialect dialect_of(Driver driver, std::string_view server_version) {
  return driver_ops(driver).dialect(server_version);
}

// The reference points into the row, or to one shared static null when `i` is past the end, so it
// must not outlive the row.
const CatalogCell& cell_at(const CatalogRow& row, std::size_t i) {
  static const CatalogCell kNull;
  return i < row.size() ? row[i] : kNull;
}

std::string cell_text(const CatalogRow& row, std::size_t i) {
  return cell_at(row, i).value_or("");
}

void to_json(Json& out, const SchemaObjects& v) {
  out = Json::object();
  out["tables"] = v.tables;
  out["views"] = v.views;
  out["functions"] = v.functions;
}

// With names a, b, c and the pair (a, b), the first pass skips a and places b and c, and the
// second places a, giving b, c, a.
std::vector<std::string> dependency_order(const std::vector<std::string>& names,
                                          const std::vector<std::pair<std::string, std::string>>& depends) {
  std::vector<std::string> out;
  std::vector<bool> placed(names.size(), false);
  auto index_of = [&](const std::string& name) {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return i;
    return names.size();
  };
  // Each round places every name whose dependencies (among the names) are placed; a round that places none
  // meets a cycle, and its first name goes next.
  while (out.size() < names.size()) {
    bool progress = false;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (placed[i]) continue;
      bool ready = true;
      for (const auto& [from, to] : depends) {
        const std::size_t j = index_of(to);
        // A dependency outside the list, for which index_of gives names.size(), or on the name
        // itself does not hold the name back. Since `placed` changes during the pass, a name can
        // follow its dependency within the same pass.
        if (from == names[i] && j < names.size() && j != i && !placed[j]) ready = false;
      }
      if (!ready) continue;
      placed[i] = true;
      out.push_back(names[i]);
      progress = true;
    }
    if (!progress) {
      // One forced name is enough: if a and b read each other, a goes here and b is ready in the
      // next pass. Every pass thus places at least one name, so the loop ends.
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (!placed[i]) {
          placed[i] = true;
          out.push_back(names[i]);
          break;
        }
      }
    }
  }
  return out;
}

void to_json(Json& out, const SqlExportTable& v) {
  out = Json::object();
  out["name"] = v.name;
  out["skipColumns"] = v.skip_columns;
  out["beforeRows"] = v.before_rows;
  out["afterRows"] = v.after_rows;
}

void to_json(Json& out, const SqlExportView& v) {
  out = Json::object();
  out["name"] = v.name;
  out["ddl"] = v.ddl;
}

void to_json(Json& out, const SqlExportParts& v) {
  out = Json::object();
  out["checksOff"] = v.checks_off;
  out["sequences"] = v.sequences;
  out["tables"] = v.tables;
  out["sequenceValues"] = v.sequence_values;
  out["constraints"] = v.constraints;
  out["views"] = v.views;
  out["checksOn"] = v.checks_on;
}

void to_json(Json& out, const ForeignKeyRef& v) {
  out = Json::object();
  out["schema"] = v.schema;
  out["table"] = v.table;
  out["column"] = v.column;
}

void to_json(Json& out, const ColumnInfo& v) {
  out = Json::object();
  out["position"] = v.position;
  out["name"] = v.name;
  out["dataType"] = v.data_type;
  out["nullable"] = v.nullable;
  out["default"] = optional_text(v.default_value);
  out["comment"] = optional_text(v.comment);
  out["extra"] = optional_text(v.extra);
  out["isPrimary"] = v.is_primary;
  out["foreign"] = v.foreign ? Json(*v.foreign) : Json(nullptr);
}

void to_json(Json& out, const IndexInfo& v) {
  out = Json::object();
  out["name"] = v.name;
  out["algorithm"] = v.algorithm;
  out["unique"] = v.unique;
  out["primary"] = v.primary;
  out["columns"] = v.columns;
  out["condition"] = optional_text(v.condition);
}

void to_json(Json& out, const TableStructure& v) {
  out = Json::object();
  out["columns"] = v.columns;
  out["indexes"] = v.indexes;
  out["primaryKey"] = v.primary_key;
}

void to_json(Json& out, const SearchHit& v) {
  out = Json::object();
  out["table"] = v.table;
  out["count"] = v.count;
  out["whereSql"] = v.where_sql;
}

SchemaObjects schema_objects_from_rows(Driver driver, const CatalogRows& relations, const CatalogRows& routines) {
  SchemaObjects out;
  for (const auto& row : relations) {
    // A NULL or missing kind counts as a table.
    const auto& kind = cell_at(row, 1);
    const bool view = kind && driver_ops(driver).is_view_kind(*kind);
    (view ? out.views : out.tables).push_back(cell_text(row, 0));
  }
  for (const auto& row : routines) out.functions.push_back(cell_text(row, 0));
  return out;
}

}  // namespace tabulo
