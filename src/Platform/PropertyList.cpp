/*
 * Turns an XML property list into a Json value and reads strings out of it. readDictionary loads a
 * file of limited size, parse insists on a dictionary at the top, and Reader descends through the
 * elements. Its methods share one stream position: element starts on a start tag and leaves the
 * stream on the matching end tag, which lets the loops over a dictionary or an array carry on. A
 * fault met while reading a value discards the whole result, not just that value.
 */
#include "Platform/PropertyList.h"

#include <QXmlStreamReader>

#include "Support/Files.h"

namespace melko {

namespace {

// element, dictionary and array call each other, so without a bound deeply nested input could use
// up the stack. The top value has depth 0; depth 64 is still read, 65 is not.
constexpr int kMaxPlistDepth = 64;

class Reader {
public:
    explicit Reader(const QByteArray& xml) : m_xml(xml) {}

    std::optional<Json> document() {
        // Steps over whatever precedes the root element, such as the XML declaration and the
        // document type.
        while (!m_xml.atEnd()) {
            m_xml.readNext();
            if (m_xml.isStartElement()) {
                if (m_xml.name() != QLatin1String("plist")) return std::nullopt;
                if (!nextElement()) return std::nullopt;
                auto value = element(0);
                if (!value || m_xml.hasError()) return std::nullopt;
                return value;
            }
        }
        return std::nullopt;
    }

private:
    // Moves to the next sibling's start tag, passing over text between the tags. False means the
    // parent's end tag or a read error, so the loops that use it check hasError afterwards.
    bool nextElement() {
        while (!m_xml.atEnd()) {
            m_xml.readNext();
            if (m_xml.isStartElement()) return true;
            if (m_xml.isEndElement()) return false;
        }
        return false;
    }

    // At a start element: reads it whole, leaves the reader on its end element.
    std::optional<Json> element(int depth) {
        if (depth > kMaxPlistDepth) return std::nullopt;
        const QString tag = m_xml.name().toString();
        if (tag == QLatin1String("dict")) return dictionary(depth);
        if (tag == QLatin1String("array")) return array(depth);
        if (tag == QLatin1String("true") || tag == QLatin1String("false")) {
            // The value lies in the tag's name; the element is still consumed so that the stream
            // ends on its end tag.
            m_xml.skipCurrentElement();
            return Json(tag == QLatin1String("true"));
        }
        // Reads up to the end tag and reports an error if the element has children. Unknown tags
        // come this way too and end at the last return.
        const QString text = m_xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        if (m_xml.hasError()) return std::nullopt;
        // Dates and data stay the text they were; base64 is not decoded.
        if (tag == QLatin1String("string") || tag == QLatin1String("date") || tag == QLatin1String("data"))
            return Json(text.toStdString());
        bool ok = false;
        if (tag == QLatin1String("integer")) {
            // A number outside the signed 64-bit range fails here, and with it the whole list.
            const qlonglong n = text.trimmed().toLongLong(&ok);
            if (ok) return Json(static_cast<std::int64_t>(n));
            return std::nullopt;
        }
        if (tag == QLatin1String("real")) {
            const double d = text.trimmed().toDouble(&ok);
            if (ok) return Json(d);
            return std::nullopt;
        }
        return std::nullopt;
    }

    std::optional<Json> dictionary(int depth) {
        Json object = Json::object();
        while (nextElement()) {
            // Keys and values must alternate. A key with no value after it fails at the next
            // nextElement call.
            if (m_xml.name() != QLatin1String("key")) return std::nullopt;
            const std::string key = m_xml.readElementText().toStdString();
            if (m_xml.hasError() || !nextElement()) return std::nullopt;
            auto value = element(depth + 1);
            if (!value) return std::nullopt;
            // A repeated key keeps its last value: A = 1 followed by A = 2 gives 2.
            object[key] = std::move(*value);
        }
        // The loop also ends when the XML breaks off; without this check a truncated file would
        // pass as a shorter dictionary.
        if (m_xml.hasError()) return std::nullopt;
        return object;
    }

    std::optional<Json> array(int depth) {
        Json list = Json::array();
        while (nextElement()) {
            auto value = element(depth + 1);
            if (!value) return std::nullopt;
            list.push_back(std::move(*value));
        }
        if (m_xml.hasError()) return std::nullopt;
        return list;
    }

    QXmlStreamReader m_xml;
};

}  // namespace

std::optional<Json> PropertyList::parse(const QByteArray& xml) {
    // Guards callers that pass bytes directly; readDictionary already reads under the same bound.
    if (xml.size() > maxBytes) return std::nullopt;
    auto value = Reader(xml).document();
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

std::optional<Json> PropertyList::readDictionary(const std::string& path) {
    auto bytes = readWholeFile(QString::fromStdString(path), maxBytes);
    if (!bytes) return std::nullopt;
    return parse(*bytes);
}

std::optional<std::string> PropertyList::string(const Json& dictionary, const char* key) {
    if (!dictionary.is_object()) return std::nullopt;
    auto it = dictionary.find(key);
    // A value of another type, such as an integer, gives none and is not converted.
    if (it == dictionary.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace melko
