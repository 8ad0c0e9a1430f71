#pragma once
// A strict JSON reader for text that comes from outside (a model's answer, a provider's response body): one
// value, only white space after it, no duplicate keys in the record it reads, at most 128 levels of nesting,
// and faults described with their position ("expected value at line 1 column 1").

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "json/json.h"

namespace tabulo {

struct JsonFault {
  std::string description;
  std::size_t line = 1;    // from 1
  std::size_t column = 0;  // characters read on that line, the faulty one included (0 before the first)
  // "{description} at line {line} column {column}"
  std::string text() const;
};

inline constexpr int kJsonDepthLimit = 128;

// Reads a whole text as one JSON value of any shape.
std::variant<Json, JsonFault> read_strict_json(std::string_view text);

// The answer object a model must return: {"sql": string, "explanation": string, "modifies_data": boolean}.
// Other keys are skipped whatever their value; a key twice or a value of another type is a fault.
struct RawAnswer {
  std::string sql;
  std::string explanation;
  bool modifies_data = false;
};
std::variant<RawAnswer, JsonFault> read_raw_answer(std::string_view text);

}  // namespace tabulo
