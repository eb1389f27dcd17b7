#pragma once
// Reading provider JSON into records: each failure names what went wrong and the
// path of keys and list positions from the document's root to the fault.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Support/Json.h"

namespace melko {

class DecodeError : public std::runtime_error {
public:
    enum class Kind { typeMismatch, nullValue, missingKey, corruptedData };

    // `path` leads to the faulty value; for a missing key, to the object that lacks it.
    DecodeError(Kind kind, std::vector<std::string> path, std::string expectedOrKey, std::string detail = {});

    Kind kind() const { return m_kind; }
    const std::vector<std::string>& path() const { return m_path; }
    std::string pathText() const;                                   // keys joined with "."
    const std::string& expectedType() const { return m_expected; }  // typeMismatch, nullValue
    const std::string& key() const { return m_expected; }           // missingKey
    const std::string& detail() const { return m_detail; }          // corruptedData

private:
    Kind m_kind;
    std::vector<std::string> m_path;
    std::string m_expected;
    std::string m_detail;
};

// A cursor on one JSON value; readers throw DecodeError. The path is only
// spelled out when something fails: a reader refers to its parent, so a child
// must not outlive the reader it came from, and keys must outlive the readers
// (string literals do).
class JsonReader {
public:
    JsonReader(const Json& value) : m_value(&value) {}  // NOLINT: readers are made from values freely

    const Json& value() const { return *m_value; }
    std::vector<std::string> path() const;

    // The member as a reader; missing key (and null, for the required forms) throws.
    JsonReader member(std::string_view key) const;
    std::optional<JsonReader> optionalMember(std::string_view key) const;  // none when missing or null
    JsonReader element(std::size_t index) const;

    void requireObject() const;
    std::size_t arraySize() const;  // requires an array

    std::string string() const;
    std::int64_t integer() const;
    bool boolean() const;

    std::string requiredString(std::string_view key) const { return member(key).string(); }
    std::int64_t requiredInt(std::string_view key) const { return member(key).integer(); }
    std::optional<std::string> optionalString(std::string_view key) const;
    std::optional<std::int64_t> optionalInt(std::string_view key) const;
    std::optional<bool> optionalBool(std::string_view key) const;

    [[noreturn]] void mismatch(const char* expected) const;

private:
    JsonReader(const Json& value, const JsonReader* parent, std::string_view key, std::size_t index)
        : m_value(&value), m_parent(parent), m_key(key), m_index(index) {}

    const Json* m_value;
    const JsonReader* m_parent = nullptr;
    std::string_view m_key;  // empty for a list element
    std::size_t m_index = 0;
};

// A list of records, each read by T::fromJson and written by T::toJson.
template <typename T>
std::vector<T> readList(const JsonReader& list) {
    const std::size_t n = list.arraySize();
    std::vector<T> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(T::fromJson(list.element(i)));
    return out;
}

template <typename T>
Json writeList(const std::vector<T>& items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(item.toJson());
    return out;
}

}  // namespace melko
