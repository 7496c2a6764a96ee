// Checking arguments against the catalogue's schemas.

#include "api/tools/argument_check.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace mailapi {

namespace {

using nlohmann::json;

/// The code points of UTF-8 text, counted no further than `most + 1`: only whether the text is
/// longer than a bound matters, and a long text is not walked to its end for it.
std::size_t codePoints(const std::string& text, std::size_t most) {
  std::size_t count = 0;
  for (const char c : text) {
    // Bytes of the form 10xxxxxx continue a character, so only the other bytes count: a two-byte
    // "é" counts once. The loop stops as soon as the count passes the bound, so with a bound of 3
    // a text of ten characters gives 4.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++count > most) break;
  }
  return count;
}

std::string named(const std::string& path) { return "`" + path + "`"; }

/// "a, b or c".
std::string listed(const json& values) {
  std::string text;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += i + 1 == values.size() ? " or " : ", ";
    text += values[i].is_string() ? values[i].get<std::string>() : values[i].dump();
  }
  return text;
}

std::string kindText(const std::string& type) {
  if (type == "string") return "a string";
  if (type == "integer") return "an integer";
  if (type == "boolean") return "true or false";
  if (type == "array") return "an array";
  if (type == "object") return "an object";
  return "a value of type " + type;
}

// The limits are -2^63, which fits, and 2^63, the first double above the 64-bit range, hence >= on
// one side and < on the other. checkInteger relies on this before it casts. 5.0 passes; 5.5, NaN
// and infinity do not.
bool isWholeNumber(double value) {
  return std::isfinite(value) && std::trunc(value) == value && value >= -9.2233720368547758e18 &&
         value < 9.2233720368547758e18;
}

/// Whether a value is of a schema type's kind (before its other keywords are looked at).
bool ofKind(const json& value, const std::string& type) {
  if (type == "string") return value.is_string();
  if (type == "integer") return value.is_number_integer() || (value.is_number_float() && isWholeNumber(value));
  if (type == "boolean") return value.is_boolean();
  if (type == "array") return value.is_array();
  if (type == "object") return value.is_object();
  // A type not listed above accepts every value, so a new schema type stays unchecked until it is
  // added here and in kindText.
  return true;
}

std::string member(const std::string& path, const std::string& name) { return path.empty() ? name : path + "." + name; }

// Walks schema and value together, depth first, and edits the value in place. The first failure
// sets problem, and the false result ends every enclosing loop, so one problem is reported per
// call.
class Checker {
 public:
  std::optional<std::string> problem;

  /// Checks `value` (which may be changed into its normal form) against `schema`; false with
  /// `problem` set at the first thing that does not fit.
  bool check(const json& schema, json& value, const std::string& path) {
    if (!schema.is_object()) return true;
    // A schema with anyOf is judged by its alternatives alone; a type or range written beside it
    // is not read.
    if (const auto alternatives = schema.find("anyOf"); alternatives != schema.end() && alternatives->is_array())
      return checkAlternatives(*alternatives, value, path);
    const std::string type = schema.value("type", "");
    if (!type.empty() && !ofKind(value, type)) return fail(named(path) + " must be " + kindText(type) + ".");
    if (type == "string") return checkText(schema, value, path);
    if (type == "integer") return checkInteger(schema, value, path);
    if (type == "array") return checkArray(schema, value, path);
    if (type == "object") return checkObject(schema, value, path);
    return true;
  }

  // Needs an object value: check tests that through ofKind, checkArguments by itself. Null members
  // are dropped even when the schema does not declare them, but null items of an array stay and
  // are judged like other items.
  bool checkObject(const json& schema, json& value, const std::string& path) {
    // A null member is one not given: dropped before the required ones are looked for.
    for (auto it = value.begin(); it != value.end();) {
      if (it->is_null()) {
        it = value.erase(it);
      } else {
        ++it;
      }
    }
    // Missing members are reported before any wrong one: with "id" absent and another argument of
    // the wrong kind, the message is about "id".
    if (const auto required = schema.find("required"); required != schema.end() && required->is_array()) {
      for (const auto& name : *required)
        if (name.is_string() && !value.contains(name.get<std::string>()))
          return fail(named(member(path, name.get<std::string>())) + " is required.");
    }
    const auto properties = schema.find("properties");
    if (properties == schema.end() || !properties->is_object()) return true;
    // The JSON library keeps object members sorted by name, so which misfit comes first follows
    // the alphabet, not the order the client wrote them in.
    for (const auto& [name, memberSchema] : properties->items()) {
      const auto it = value.find(name);
      if (it != value.end() && !check(memberSchema, *it, member(path, name))) return false;
    }
    return true;
  }

 private:
  bool fail(std::string text) {
    problem = std::move(text);
    return false;
  }

  bool checkAlternatives(const json& alternatives, json& value, const std::string& path) {
    // The alternative of the value's kind says what is wrong with it; a value of no listed kind
    // is told the kinds.
    std::vector<std::string> kinds;
    for (const auto& alternative : alternatives) {
      const std::string type = alternative.is_object() ? alternative.value("type", "") : "";
      // The first alternative of the value's kind decides alone: of two string alternatives the
      // second is never tried. An alternative without a type takes any value, so those after it
      // are not reached.
      if (type.empty() || ofKind(value, type)) return check(alternative, value, path);
      kinds.push_back(kindText(type));
    }
    std::string text;
    for (std::size_t i = 0; i < kinds.size(); ++i) text += (i == 0 ? "" : " or ") + kinds[i];
    return fail(named(path) + " must be " + text + ".");
  }

  bool checkText(const json& schema, const json& value, const std::string& path) {
    const auto& text = value.get_ref<const std::string&>();
    // An enumeration settles the matter, and maxLength is not read beside it. The comparison is
    // exact, so letter case counts.
    if (const auto values = schema.find("enum"); values != schema.end() && values->is_array()) {
      for (const auto& allowed : *values)
        if (allowed == value) return true;
      return fail(named(path) + " must be " + listed(*values) + ".");
    }
    // The limit is read only when the JSON holds it as an unsigned number, as the parser stores
    // non-negative integers; a bound held in another form is skipped.
    if (const auto most = schema.find("maxLength"); most != schema.end() && most->is_number_unsigned()) {
      const auto limit = most->get<std::size_t>();
      if (codePoints(text, limit) > limit)
        return fail(named(path) + " is too long: at most " + std::to_string(limit) + " characters.");
    }
    return true;
  }

  bool checkInteger(const json& schema, json& value, const std::string& path) {
    // ofKind has let through only whole numbers within the 64-bit range, so the cast loses
    // nothing: 5.0 becomes 5 in the arguments handed back.
    if (value.is_number_float()) value = static_cast<std::int64_t>(value.get<double>());
    // This test must come before the signed read: 2^63 would turn negative there and could slip
    // under a maximum.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return fail(named(path) + " is out of range.");
    const auto number = value.get<std::int64_t>();
    const auto bound = [&](const char* key) -> std::optional<std::int64_t> {
      const auto it = schema.find(key);
      if (it == schema.end() || !it->is_number_integer()) return std::nullopt;
      return it->get<std::int64_t>();
    };
    const auto minimum = bound("minimum"), maximum = bound("maximum");
    // The wording depends on which bounds exist, not on which one was broken: with 1 and 100
    // declared, both 0 and 101 are told "between 1 and 100".
    if ((minimum && number < *minimum) || (maximum && number > *maximum)) {
      if (minimum && maximum)
        return fail(named(path) + " must be between " + std::to_string(*minimum) + " and " + std::to_string(*maximum) +
                    ".");
      if (minimum) return fail(named(path) + " must be " + std::to_string(*minimum) + " or more.");
      return fail(named(path) + " must be " + std::to_string(*maximum) + " or less.");
    }
    return true;
  }

  bool checkArray(const json& schema, json& value, const std::string& path) {
    // The number of items is checked first, so an overlong list is refused without looking into
    // it.
    if (const auto most = schema.find("maxItems"); most != schema.end() && most->is_number_unsigned()) {
      const auto limit = most->get<std::size_t>();
      if (value.size() > limit)
        return fail(named(path) + " lists " + std::to_string(value.size()) + " items; at most " +
                    std::to_string(limit) + " are taken.");
    }
    const auto items = schema.find("items");
    if (items == schema.end()) return true;
    // Items are checked in place, so a 5.0 inside a list becomes 5 too. The index counts from
    // zero: the second item of ids is named ids[1].
    for (std::size_t i = 0; i < value.size(); ++i)
      if (!check(*items, value[i], path + "[" + std::to_string(i) + "]")) return false;
    return true;
  }
};

}  // namespace

CheckedArguments checkArguments(const nlohmann::json& schema, const nlohmann::json& arguments) {
  CheckedArguments checked;
  if (!arguments.is_object()) {
    checked.problem = "The arguments must be a JSON object.";
    return checked;
  }
  // The checker changes what it checks, so it works on a copy. After a problem this copy may be
  // only partly brought into normal form.
  checked.arguments = arguments;
  Checker checker;
  // The top level starts with an empty path, so members are named "id" rather than ".id". Only the
  // root's required and properties are read here.
  if (!checker.checkObject(schema, checked.arguments, "")) checked.problem = std::move(checker.problem);
  return checked;
}

}  // namespace mailapi
