#include "core/json.h"

#include <set>

namespace quorvel::core {
namespace {

constexpr int maxDepth = 256;

std::string describe(const std::string& key, const std::string& problem) {
  if (key.empty()) return "No se pudieron leer los datos: " + problem + ".";
  return "No se pudieron leer los datos: el campo \"" + key + "\" " + problem + ".";
}

}  // namespace

JsonDecodeError::JsonDecodeError(std::string key, std::string problem)
    : std::runtime_error(describe(key, problem)),
      key_(std::move(key)),
      problem_(std::move(problem)) {}

JsonDecodeError JsonDecodeError::within(std::string_view outer) const {
  std::string path(outer);
  if (!key_.empty()) {
    if (!key_.starts_with('[')) path += '.';
    path += key_;
  }
  return JsonDecodeError(std::move(path), problem_);
}

nlohmann::json parseJson(std::string_view text) {
  // The parser stops at a NUL byte as if the text ended there; well-formed JSON has none.
  if (text.find('\0') != std::string_view::npos) {
    throw JsonDecodeError("", "el texto no es JSON válido");
  }
  // Keys seen so far in each object that is still open.
  std::vector<std::set<std::string, std::less<>>> openObjects;
  auto check = [&openObjects](int depth, nlohmann::json::parse_event_t event,
                              nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    switch (event) {
      case Event::object_start:
      case Event::array_start:
        if (depth >= maxDepth) throw JsonDecodeError("", "el texto anida demasiados niveles");
        if (event == Event::object_start) openObjects.emplace_back();
        break;
      case Event::object_end:
        openObjects.pop_back();
        break;
      case Event::key: {
        const auto& key = parsed.get_ref<const std::string&>();
        if (!openObjects.back().insert(key).second) throw JsonDecodeError(key, "está repetido");
        break;
      }
      default:
        break;
    }
    return true;
  };
  try {
    return nlohmann::json::parse(text.begin(), text.end(), check);
  } catch (const JsonDecodeError&) {
    throw;
  } catch (const nlohmann::json::exception&) {
    throw JsonDecodeError("", "el texto no es JSON válido");
  }
}

namespace json_detail {

void throwWrongType() {
  throw JsonDecodeError("", "no es del tipo esperado");
}
void throwNotInteger() {
  throw JsonDecodeError("", "no es un número entero");
}
void throwOutOfRange() {
  throw JsonDecodeError("", "está fuera del intervalo admitido");
}
void throwMissing(std::string_view key) {
  throw JsonDecodeError(std::string(key), "falta");
}

void requireObject(const nlohmann::json& value) {
  if (!value.is_object()) throw JsonDecodeError("", "no es un objeto");
}

const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  requireObject(object);
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

}  // namespace json_detail

bool JsonDecoder<bool>::decode(const nlohmann::json& value) {
  if (!value.is_boolean()) json_detail::throwWrongType();
  return value.get<bool>();
}

std::string JsonDecoder<std::string>::decode(const nlohmann::json& value) {
  if (!value.is_string()) json_detail::throwWrongType();
  return value.get<std::string>();
}

Uuid JsonDecoder<Uuid>::decode(const nlohmann::json& value) {
  if (!value.is_string()) json_detail::throwWrongType();
  auto uuid = Uuid::parse(value.get_ref<const std::string&>());
  if (!uuid) throw JsonDecodeError("", "no es un UUID válido");
  return *uuid;
}

}  // namespace quorvel::core
