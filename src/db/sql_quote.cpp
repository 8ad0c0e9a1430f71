#include "db/sql_quote.h"

namespace tabulo {

std::string quote_ident(Driver driver, std::string_view name) {
  const char q = driver == Driver::Mysql ? '`' : '"';
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back(q);
  for (char c : name) {
    out.push_back(c);
    if (c == q) out.push_back(q);
  }
  out.push_back(q);
  return out;
}

std::string qualified_name(Driver driver, std::string_view schema, std::string_view table) {
  if (schema.empty()) return quote_ident(driver, table);
  return quote_ident(driver, schema) + "." + quote_ident(driver, table);
}

std::string hex_upper(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

std::string sql_literal(Driver driver, std::string_view text) {
  if (driver == Driver::Mysql) {
    if (text.empty()) return "''";
    return "_utf8mb4 X'" + hex_upper(text) + "'";
  }
  std::string out = "E'";
  out.reserve(text.size() + 4);
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\'') {
      out += "''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

}  // namespace tabulo
