#include "db/sql_quote.h"

namespace tabulo {

std::string quote_ident(Driver driver, std::string_view ident) {
  const char q = driver == Driver::Mysql ? '`' : '"';
  std::string out;
  out.reserve(ident.size() + 2);
  out.push_back(q);
  for (char c : ident) {
    out.push_back(c);
    if (c == q) out.push_back(q);
  }
  out.push_back(q);
  return out;
}

}  // namespace tabulo
