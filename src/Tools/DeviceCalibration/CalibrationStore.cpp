/*
 * Reads a folder of JSON files into a map from device class to calibrated parameters and answers
 * lookups from it. The constructor lists the files, passes each text to decode, which hands each
 * parameter entry to decodeParameter, and stores what comes back under the class named inside the
 * file, not under the file's name. Failures stay local: a bad entry costs one parameter, a bad
 * file costs that file, and both are logged. After construction the map no longer changes, so
 * lookups can hand out pointers into it.
 */
#include "Tools/DeviceCalibration/CalibrationStore.h"

#include <algorithm>
#include <cmath>

#include <QDir>
#include <QFileInfo>

#include "Platform/Bundles.h"
#include "Support/Files.h"
#include "Support/Json.h"
#include "Support/Log.h"

namespace melko {

namespace {

// Calibration files are small; anything far larger is not one.
constexpr qint64 maxFileBytes = 4 * 1024 * 1024;

// A JSON null counts as an absent key, so an optional field written as null does not make its
// entry fail.
const Json* member(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

bool isFiniteNumber(const Json& value) {
    return value.is_number() && std::isfinite(value.get<double>());
}

// One parameter entry, or none when it must be dropped.
std::optional<CalibratedParameter> decodeParameter(const Json& entry) {
    // Two kinds of failure are kept apart below. A wrong type, unit, bound, point list or option
    // list drops the whole parameter, while an unusable curve or coefficient pair is just left
    // unset.
    if (!entry.is_object()) return std::nullopt;
    CalibratedParameter p;
    const Json* type = member(entry, "type");
    if (!type || !type->is_string()) return std::nullopt;
    const std::string& t = type->get_ref<const std::string&>();
    if (t == "native") p.type = CalibratedParameter::ParamType::native;
    else if (t == "normalized") p.type = CalibratedParameter::ParamType::normalized;
    else if (t == "quantized") p.type = CalibratedParameter::ParamType::quantized;
    else return std::nullopt;

    if (const Json* unit = member(entry, "unit")) {
        if (!unit->is_string()) return std::nullopt;
        p.unit = unit->get<std::string>();
    }
    for (auto [key, field] : {std::pair{"min", &p.min}, std::pair{"max", &p.max}}) {
        if (const Json* bound = member(entry, key)) {
            if (!isFiniteNumber(*bound)) return std::nullopt;
            *field = bound->get<double>();
        }
    }
    // An unknown curve name leaves the curve empty, and displayToRaw then falls through to the
    // measured points if there are any.
    if (const Json* curve = member(entry, "curve"); curve && curve->is_string()) {
        const std::string& c = curve->get_ref<const std::string&>();
        if (c == "power") p.curve = CalibratedParameter::CurveType::power;
        else if (c == "linear") p.curve = CalibratedParameter::CurveType::linear;
        else if (c == "lookup") p.curve = CalibratedParameter::CurveType::lookup;
    }
    // Both numbers are needed, since half a pair would leave the other at its default of 0.
    // Without the pair, displayToRaw gives none for a power or linear curve.
    if (const Json* k = member(entry, "coefficients"); k && k->is_object()) {
        const Json* a = member(*k, "a");
        const Json* b = member(*k, "b");
        if (a && b && isFiniteNumber(*a) && isFiniteNumber(*b)) p.coefficients = {a->get<double>(), b->get<double>()};
    }
    if (const Json* points = member(entry, "points")) {
        if (!points->is_array()) return std::nullopt;
        std::vector<std::vector<double>> read;
        // Only the kind of each element is checked, not how many numbers a point has. Points with
        // fewer than two are therefore stored, and the code that reads them has to test the size
        // before using the display.
        for (const Json& point : *points) {
            if (!point.is_array()) return std::nullopt;
            std::vector<double> numbers;
            for (const Json& n : point) {
                if (!isFiniteNumber(n)) return std::nullopt;
                numbers.push_back(n.get<double>());
            }
            read.push_back(std::move(numbers));
        }
        p.points = std::move(read);
    }
    if (const Json* options = member(entry, "options")) {
        if (!options->is_object()) return std::nullopt;
        std::vector<std::pair<std::string, std::string>> read;
        for (auto it = options->begin(); it != options->end(); ++it) {
            if (!it.value().is_string()) return std::nullopt;
            read.emplace_back(it.key(), it.value().get<std::string>());
        }
        p.options = std::move(read);
    }
    return p;
}

// Looks at characters only and converts nothing, so a long run of digits cannot overflow.
bool isWholeNumber(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The pieces are views into `text` and must not outlive it. Runs of spaces yield no empty pieces,
// so "3  Q A" still splits into three.
std::vector<std::string_view> spaceSeparated(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < text.size() && text[i] != ' ') ++i;
        if (i > start) pieces.push_back(text.substr(start, i - start));
    }
    return pieces;
}

std::string joinedNames(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) {
        if (!out.empty()) out += ", ";
        out += n;
    }
    return out;
}

}  // namespace

// Only the top level can fail the file: the JSON itself, the device class, the parameters object
// or a device name that is not a string. `error` may be null and is written only on failure.
// Parameters that cannot be read are listed by name in droppedParameters, so the caller can report
// them beside the ones that were kept.
std::optional<DeviceCalibrationData> CalibrationStore::decode(const std::string& text, std::string* error) {
    std::string parseError;
    const std::optional<Json> root = parseJson(text, &parseError);
    auto fail = [&](std::string why) -> std::optional<DeviceCalibrationData> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    if (!root) return fail("not valid JSON: " + parseError);
    if (!root->is_object()) return fail("the file is not a JSON object");
    const Json* deviceClass = member(*root, "device_class");
    if (!deviceClass || !deviceClass->is_string()) return fail("\"device_class\" is missing or not a string");
    const Json* parameters = member(*root, "parameters");
    if (!parameters || !parameters->is_object()) return fail("\"parameters\" is missing or not an object");
    DeviceCalibrationData data;
    data.deviceClass = deviceClass->get<std::string>();
    if (const Json* name = member(*root, "device_name")) {
        if (!name->is_string()) return fail("\"device_name\" is not a string");
        data.deviceName = name->get<std::string>();
    }
    for (auto it = parameters->begin(); it != parameters->end(); ++it) {
        if (std::optional<CalibratedParameter> p = decodeParameter(it.value()))
            data.parameters.emplace(it.key(), std::move(*p));
        else data.droppedParameters.push_back(it.key());
    }
    std::sort(data.droppedParameters.begin(), data.droppedParameters.end());
    return data;
}

// Each early return leaves an empty store, on which lookups give null. A missing folder is logged
// as information, since a program without calibrations still works; a path that exists but cannot
// be listed is logged as critical.
CalibrationStore::CalibrationStore(const QString& directory) {
    const QDir dir(directory);
    if (directory.isEmpty() || !QFileInfo::exists(directory)) {
        qCInfo(lcCalibration, "No calibration/ directory in bundle; no device calibrations loaded");
        return;
    }
    if (!QFileInfo(directory).isDir() || !dir.isReadable()) {
        qCCritical(lcCalibration, "Failed to list calibration directory: %s",
                   qPrintable(QStringLiteral("%1 is not a readable folder").arg(directory)));
        return;
    }
    // Sorted by name, so that of two files for one class the later name wins everywhere.
    QStringList names;
    // Hidden files are listed too, and the ending is compared by case, so "Eq8.JSON" is not
    // loaded. Folders stay in the list in order to be reported below.
    for (const QString& name : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
        if (name.endsWith(QLatin1String(".json"), Qt::CaseSensitive)) names.push_back(name);
    }
    if (names.isEmpty()) {
        qCInfo(lcCalibration, "No JSON files in calibration/ directory");
        return;
    }
    for (const QString& name : names) {
        const QString path = dir.filePath(name);
        QString readError;
        std::string decodeError;
        std::optional<DeviceCalibrationData> data;
        // Checked before reading, so that a folder named like a JSON file gets its own message
        // instead of a read error.
        if (QFileInfo(path).isDir()) {
            readError = QStringLiteral("is a directory");
        } else if (std::optional<QByteArray> bytes = readWholeFile(path, maxFileBytes, &readError)) {
            data = decode(bytes->toStdString(), &decodeError);
            if (!data) readError = QString::fromStdString(decodeError);
        } else if (readError.isEmpty()) {
            // readWholeFile gave neither bytes nor a reason, so the log line gets a general one.
            readError = QStringLiteral("unreadable or larger than %1 bytes").arg(maxFileBytes);
        }
        if (!data) {
            qCCritical(lcCalibration, "Skipping malformed calibration file %s: %s", qPrintable(name),
                       qPrintable(readError));
            continue;
        }
        qCDebug(lcCalibration, "Loaded calibration for %s (%ld params)", data->deviceClass.c_str(),
                static_cast<long>(data->parameters.size()));
        if (!data->droppedParameters.empty()) {
            qCCritical(lcCalibration, "Calibration %s: skipped unparseable parameter(s): %s", data->deviceClass.c_str(),
                       joinedNames(data->droppedParameters).c_str());
        }
        // The key is a copy because the record moved into the map keeps its own deviceClass.
        // insert_or_assign replaces an earlier record for the same class as a whole, without
        // merging parameters; emplace would keep the first file instead of the last.
        std::string key = data->deviceClass;
        m_devices.insert_or_assign(std::move(key), std::move(*data));
    }
    qCInfo(lcCalibration, "Loaded %ld device calibration(s)", static_cast<long>(m_devices.size()));
}

// An empty result is a valid argument for the constructor, which then loads nothing.
QString CalibrationStore::resourcesDirectory() {
    const std::optional<std::string> resources = Bundles::ownResourceDirectory();
    if (!resources) {
        qCCritical(lcCalibration, "No resource path in main bundle; calibration data unavailable");
        return {};
    }
    return QString::fromStdString(*resources) + QStringLiteral("/calibration");
}

// A function-local static is initialised once even when several threads arrive together, so the
// folder is read a single time. Files changed later are not noticed while the program runs.
std::shared_ptr<const CalibrationStore> CalibrationStore::shared() {
    static const std::shared_ptr<const CalibrationStore> store =
        std::make_shared<const CalibrationStore>(resourcesDirectory());
    return store;
}

// The map's std::less<> lets find take the string_view directly, without building a string.
const DeviceCalibrationData* CalibrationStore::device(std::string_view deviceClass) const {
    auto it = m_devices.find(deviceClass);
    return it == m_devices.end() ? nullptr : &it->second;
}

// The exact name goes first, so the alias matters only when a file lacks the spelling asked for.
// The pointer leads into this store's map and is valid only as long as the store lives; a caller
// that keeps it must keep the shared_ptr as well.
const CalibratedParameter* CalibrationStore::parameter(std::string_view deviceClass,
                                                       std::string_view parameterName) const {
    const DeviceCalibrationData* data = device(deviceClass);
    if (!data) return nullptr;
    if (auto it = data->parameters.find(std::string(parameterName)); it != data->parameters.end()) return &it->second;
    if (deviceClass != "Eq8") return nullptr;
    const std::optional<std::string> alias = eq8QAlias(parameterName);
    if (!alias) return nullptr;
    auto it = data->parameters.find(*alias);
    return it == data->parameters.end() ? nullptr : &it->second;
}

// "3 Q A" becomes "3 Resonance A" and the other way round. The band is carried over as written and
// its range is not checked, because an unknown band simply finds no parameter. Words are matched
// by case, so "3 q A" has no alias.
std::optional<std::string> CalibrationStore::eq8QAlias(std::string_view parameterName) {
    const std::vector<std::string_view> pieces = spaceSeparated(parameterName);
    if (pieces.size() != 3 || !isWholeNumber(pieces[0]) || (pieces[2] != "A" && pieces[2] != "B")) return std::nullopt;
    const std::string band(pieces[0]);
    const std::string channel(pieces[2]);
    if (pieces[1] == "Q") return band + " Resonance " + channel;
    if (pieces[1] == "Resonance") return band + " Q " + channel;
    return std::nullopt;
}

}  // namespace melko
