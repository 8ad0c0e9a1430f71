/*
 * Turns names and values into SQL text: the driver chooses the form, while the doubling and hex
 * helpers know no driver.
 */
#include "db/sql_quote.h"

#include "db/driver_ops.h"

namespace tabulo {

std::string quote_doubling(char quote, std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back(quote);
  for (char c : name) {
    out.push_back(c);
    // A quote inside the name is written twice, so a"b becomes "a""b" and cannot end the
    // identifier early.
    if (c == quote) out.push_back(quote);
  }
  out.push_back(quote);
  return out;
}

std::string quote_ident(Driver driver, std::string_view name) {
  return driver_ops(driver).quote_ident(name);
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
    // Where char is signed, byte 0xE9 would shift to a negative index; unsigned it gives 14 and 9,
    // "E9".
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

std::string sql_literal(Driver driver, std::string_view text) {
  return driver_ops(driver).sql_literal(text);
}

}  // namespace tabulo
