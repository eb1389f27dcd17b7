/*
 * Steps down through a JSON document and converts its values to C++ types, throwing a DecodeError
 * at the first one that does not fit. member, optionalMember and element each link the child to
 * the reader it came from, and string, integer and boolean check the type at the end of such a
 * chain. A failed type check goes through mismatch, which follows those links back up to spell out
 * the path.
 */
#include "Agent/WireDecoding.h"

namespace melko {

namespace {

// For missingKey, what holds the absent key instead of a type. Only corruptedData uses detail.
std::string describe(DecodeError::Kind kind, const std::string& path, const std::string& what,
                     const std::string& detail) {
    switch (kind) {
    case DecodeError::Kind::typeMismatch: return "type mismatch (expected " + what + ") at " + path;
    case DecodeError::Kind::nullValue: return "null value (expected " + what + ") at " + path;
    case DecodeError::Kind::missingKey: return "missing key '" + what + "' (path: " + path + ")";
    case DecodeError::Kind::corruptedData: return "data corrupted at " + path + ": " + detail;
    }
    return "decoding failed";
}

// The parts "content", "Index 2" and "text" give "content.Index 2.text"; the root gives an empty
// string.
std::string joinPath(const std::vector<std::string>& path) {
    std::string out;
    for (const auto& part : path) {
        if (!out.empty()) out += '.';
        out += part;
    }
    return out;
}

}  // namespace

// The base class is initialised before the members, so the message is built while path and
// expectedOrKey still hold their values.
DecodeError::DecodeError(Kind kind, std::vector<std::string> path, std::string expectedOrKey, std::string detail)
    : std::runtime_error(describe(kind, joinPath(path), expectedOrKey, detail)),
      m_kind(kind),
      m_path(std::move(path)),
      m_expected(std::move(expectedOrKey)),
      m_detail(std::move(detail)) {}

std::string DecodeError::pathText() const {
    return joinPath(m_path);
}

std::vector<std::string> JsonReader::path() const {
    std::vector<std::string> out;
    // Collects from this reader up to the root, hence the reversal on return. The root has no
    // parent and adds no part.
    for (const JsonReader* r = this; r && r->m_parent; r = r->m_parent)
        out.push_back(r->m_key.empty() ? "Index " + std::to_string(r->m_index) : std::string(r->m_key));
    return {out.rbegin(), out.rend()};
}

void JsonReader::mismatch(const char* expected) const {
    // Null gets its own kind, so a null field can be told from one of the wrong type.
    if (m_value->is_null()) throw DecodeError(DecodeError::Kind::nullValue, path(), expected);
    throw DecodeError(DecodeError::Kind::typeMismatch, path(), expected);
}

void JsonReader::requireObject() const {
    if (!m_value->is_object()) mismatch("Dictionary");
}

JsonReader JsonReader::member(std::string_view key) const {
    requireObject();
    auto it = m_value->find(key);
    if (it == m_value->end()) throw DecodeError(DecodeError::Kind::missingKey, path(), std::string(key));
    // A null member still yields a reader; the typed read that follows throws for it.
    return JsonReader(*it, this, key, 0);
}

std::optional<JsonReader> JsonReader::optionalMember(std::string_view key) const {
    requireObject();
    auto it = m_value->find(key);
    if (it == m_value->end() || it->is_null()) return std::nullopt;
    return JsonReader(*it, this, key, 0);
}

JsonReader JsonReader::element(std::size_t index) const {
    // Checks neither type nor range: the index must be below a size taken from arraySize first, as
    // readList does.
    return JsonReader((*m_value)[index], this, {}, index);
}

std::size_t JsonReader::arraySize() const {
    if (!m_value->is_array()) mismatch("Array");
    return m_value->size();
}

std::string JsonReader::string() const {
    if (!m_value->is_string()) mismatch("String");
    return m_value->get<std::string>();
}

std::int64_t JsonReader::integer() const {
    if (!m_value->is_number()) mismatch("Int");
    auto value = jsonToInt(*m_value);
    // A number that jsonToInt cannot turn into an integer is reported as a type mismatch as well.
    if (!value) mismatch("Int");
    return *value;
}

bool JsonReader::boolean() const {
    if (!m_value->is_boolean()) mismatch("Bool");
    return m_value->get<bool>();
}

std::optional<std::string> JsonReader::optionalString(std::string_view key) const {
    auto m = optionalMember(key);
    if (!m) return std::nullopt;
    return m->string();
}

// Only a missing or null member gives none; a present value of the wrong type, such as the string
// "5", still throws.
std::optional<std::int64_t> JsonReader::optionalInt(std::string_view key) const {
    auto m = optionalMember(key);
    if (!m) return std::nullopt;
    return m->integer();
}

std::optional<bool> JsonReader::optionalBool(std::string_view key) const {
    auto m = optionalMember(key);
    if (!m) return std::nullopt;
    return m->boolean();
}

}  // namespace melko
