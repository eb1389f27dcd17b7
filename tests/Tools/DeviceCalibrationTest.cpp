// Device calibration: the reader and its drop rules, the conversions, the display
// text parser, and the shipped EQ Eight file against the EQ Eight mappings.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "common/TestSupport.h"
#include "common/LogCapture.h"
#include "Tools/DeviceCalibration/CalibrationStore.h"
#include "Tools/DeviceCalibration/DisplayValue.h"
#include "Tools/EQ8/EQ8Tools.h"

using namespace melko;
using Type = CalibratedParameter::ParamType;
using Curve = CalibratedParameter::CurveType;

namespace {

// The QFile closes in its destructor, so the bytes are written before a store reads the folder. A
// failed ASSERT here returns from this helper alone; the calling test goes on.
void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Builds a parameter in memory, past the reader and its drop rules. The coefficients are set in
// every case, so a parameter made for its points carries default ones too.
CalibratedParameter normalized(std::optional<Curve> curve, CurveCoefficients k = {},
                               std::optional<std::vector<std::vector<double>>> points = std::nullopt) {
    CalibratedParameter p;
    p.type = Type::normalized;
    p.curve = curve;
    p.coefficients = k;
    p.points = std::move(points);
    return p;
}

}  // namespace

// The input separates three outcomes: a whole file is skipped, a parameter is dropped, or a
// parameter stays and loses just the unusable part.
TEST(DeviceCalibration, TheReaderSkipsBadFilesAndDropsBadParameters) {
    QTemporaryDir dir;
    const QString d = dir.path();
    // Shares its class with b.json and has a parameter that b.json lacks. The later file replaces
    // this entry as a whole: a merge would give six parameters instead of five.
    write(d + "/a.json", R"({"device_class": "Eq8", "parameters": {"Gain": {"type": "native"}}})");
    write(d + "/b.json", R"({"device_class": "Eq8", "device_name": "EQ Eight", "parameters": {
        "1 Gain A": {"type": "native", "unit": "dB", "min": -15, "max": 15, "curve": null},
        "Log Type": {"type": "log"},
        "Log Curve": {"type": "normalized", "curve": "log", "points": [[0, 20], [1, 20000]]},
        "Bad Unit": {"type": "native", "unit": 3},
        "Bad Points": {"type": "normalized", "points": [1, 2]},
        "Bad Options": {"type": "quantized", "options": {"0": 1}},
        "Words": {"type": "quantized", "options": {"zero": "Off"}},
        "One Number": {"type": "normalized", "points": [[0.5]]},
        "Not An Object": 7,
        "Half Coefficients": {"type": "normalized", "curve": "power", "coefficients": {"a": 2}}}})");
    // Valid content, so the lack of both a device and a log line shows that the file is passed
    // over by its name: the .json suffix is matched by case.
    write(d + "/UPPER.JSON", R"({"device_class": "Upper", "parameters": {}})");
    write(d + "/not.json", "this is not JSON");
    // A wrong type at the top level, here the class and in name.json the display name, rejects the
    // whole file, unlike a wrong type inside one parameter.
    write(d + "/types.json", R"({"device_class": 5, "parameters": {}})");
    write(d + "/name.json", R"({"device_class": "Named", "device_name": [], "parameters": {}})");
    write(d + "/notes.txt", "{}");
    ASSERT_TRUE(QDir(d).mkdir("folder.json"));
    write(d + "/huge.json", QByteArray(5 * 1024 * 1024, ' '));

    // Must exist before the store, whose constructor reads the folder and writes the log lines
    // checked below.
    test::LogCapture logs;
    const CalibrationStore store(d);
    EXPECT_EQ(store.deviceCount(), 1u);
    const DeviceCalibrationData* eq = store.device("Eq8");
    ASSERT_TRUE(eq);
    EXPECT_EQ(eq->deviceName, "EQ Eight");  // b.json is listed after a.json
    EXPECT_EQ(eq->parameters.size(), 5u);
    // The names come in alphabetical order, not in file order: Log Type is second in the file and
    // fourth here.
    EXPECT_EQ(eq->droppedParameters,
              (std::vector<std::string>{"Bad Options", "Bad Points", "Bad Unit", "Log Type", "Not An Object"}));
    EXPECT_TRUE(logs.containsAt(QtCriticalMsg, "Calibration Eq8: skipped unparseable parameter(s): Bad Options, Bad "
                                               "Points, Bad Unit, Log Type, Not An Object"));
    for (const char* file : {"not.json", "types.json", "name.json", "folder.json", "huge.json"})
        EXPECT_TRUE(logs.containsAt(QtCriticalMsg, std::string("Skipping malformed calibration file ") + file)) << file;
    EXPECT_FALSE(logs.contains("UPPER.JSON"));
    EXPECT_TRUE(logs.contains("Loaded 1 device calibration(s)"));

    const CalibratedParameter* curve = store.parameter("Eq8", "Log Curve");
    ASSERT_TRUE(curve);
    // An unknown type drops the parameter, but an unknown curve is left empty and the points take
    // over. 10010 lies halfway between 20 and 20000, hence 0.5.
    EXPECT_EQ(curve->curve, std::nullopt);
    EXPECT_NEAR(*curve->displayToRaw(10010), 0.5, 1e-12);  // by interpolation
    // The label matches, but its key "zero" is not a number, so there is no raw value to return.
    EXPECT_EQ(store.parameter("Eq8", "Words")->labelToRaw("off"), std::nullopt);
    EXPECT_EQ(store.parameter("Eq8", "One Number")->displayToRaw(1), std::nullopt);
    EXPECT_EQ(store.parameter("Eq8", "Half Coefficients")->coefficients, std::nullopt);
    EXPECT_EQ(store.parameter("eq8", "1 Gain A"), nullptr);
}

// Neither folder makes the constructor throw; the two causes are told apart by their log texts.
TEST(DeviceCalibration, MissingOrEmptyFoldersGiveAnEmptyStore) {
    QTemporaryDir dir;
    test::LogCapture logs;
    EXPECT_EQ(CalibrationStore(dir.path() + "/absent").deviceCount(), 0u);
    EXPECT_TRUE(logs.contains("No calibration/ directory in bundle; no device calibrations loaded"));
    EXPECT_EQ(CalibrationStore(dir.path()).deviceCount(), 0u);
    EXPECT_TRUE(logs.contains("No JSON files in calibration/ directory"));
}

TEST(DeviceCalibration, CurvesAndPointsTurnDisplayValuesIntoRawValues) {
    struct Case {
        const char* name;
        CalibratedParameter parameter;
        double display;
        std::optional<double> raw;
    };
    // Points are pairs of raw value and display value. 510 lies halfway from 20 to 1000, and half
    // of the raw step from 0 to 0.5 is 0.25.
    const auto points = std::vector<std::vector<double>>{{0, 20}, {0.5, 1000}, {1, 20000}};
    const auto falling = std::vector<std::vector<double>>{{0, 10}, {1, 0}};
    // Displays that rise and then fall have no single inverse. 7.5 occurs at raw 0.375 and again
    // at 0.75, and the first segment wins. 11 is outside, and without one direction there is no
    // end to clamp to, so the result is empty.
    const auto upAndDown = std::vector<std::vector<double>>{{0, 0}, {0.5, 10}, {1, 5}};
    CalibratedParameter native;
    CalibratedParameter quantized;
    quantized.type = Type::quantized;
    // The power curve is display = a * b^raw, so 2000 gives ln(2000 / 20) / ln(1000) = 2/3. The
    // linear one is a * raw + b, so -12 gives (-12 + 60) / 60 = 0.8. Both are clamped to 0...1: a
    // negative display has no logarithm and becomes 0, and 1e10 / 1e-300 overflows and becomes 1.
    // Coefficients that cannot be inverted, such as b = 1 with ln(b) = 0, give no value.
    const Case cases[] = {
        {"native", native, -6.5, -6.5},
        {"quantized", quantized, 1, std::nullopt},
        {"power at a", normalized(Curve::power, {20, 1000}), 20, 0},
        {"power inside", normalized(Curve::power, {20, 1000}), 2000, 2.0 / 3},
        {"power above", normalized(Curve::power, {20, 1000}), 40000, 1},
        {"power negative", normalized(Curve::power, {20, 1000}), -5, 0},
        {"power a <= 0", normalized(Curve::power, {0, 1000}), 20, std::nullopt},
        {"power b = 1", normalized(Curve::power, {20, 1}), 20, std::nullopt},
        {"linear", normalized(Curve::linear, {60, -60}), -12, 0.8},
        {"linear a = 0", normalized(Curve::linear, {0, 1}), 5, std::nullopt},
        {"linear tiny a", normalized(Curve::linear, {1e-300, 0}), 1e10, 1},
        {"points inside", normalized(std::nullopt, {}, points), 510, 0.25},
        {"points below", normalized(Curve::lookup, {}, points), 10, 0},
        {"points above", normalized(Curve::lookup, {}, points), 30000, 1},
        {"falling points", normalized(std::nullopt, {}, falling), 2.5, 0.75},
        {"up and down", normalized(std::nullopt, {}, upAndDown), 7.5, 0.375},
        {"up and down, outside", normalized(std::nullopt, {}, upAndDown), 11, std::nullopt},
        {"one point", normalized(std::nullopt, {}, std::vector<std::vector<double>>{{0, 1}}), 1, std::nullopt},
        {"not finite", native, std::numeric_limits<double>::infinity(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<double> raw = c.parameter.displayToRaw(c.display);
        // Presence is compared first because the block below dereferences both optionals.
        ASSERT_EQ(raw.has_value(), c.raw.has_value());
        if (raw) {
            EXPECT_NEAR(*raw, *c.raw, 1e-12);
            EXPECT_TRUE(std::isfinite(*raw));
        }
    }
}

TEST(DeviceCalibration, LabelsFindTheirOptionExactlyThenByContainmentThenByNumber) {
    CalibratedParameter p;
    p.type = Type::quantized;
    p.options = std::vector<std::pair<std::string, std::string>>{{"0", "Low Cut"}, {"1", "Bell"}};
    // Case is ignored and containment works both ways: BELL CURVE holds the label Bell, and cut is
    // held in Low Cut. 1 is in no label and is taken as an option number, while 7 numbers no
    // option. An empty text is contained in any label, so it has to be turned away.
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"bell", 1}, {"BELL CURVE", 1}, {"1", 1}, {"7", std::nullopt}, {"", std::nullopt}, {"cut", 0}};
    for (const auto& [label, raw] : cases) EXPECT_EQ(p.labelToRaw(label), raw) << label;
    // The options are still there; the type alone rules out the lookup.
    p.type = Type::normalized;
    EXPECT_EQ(p.labelToRaw("bell"), std::nullopt);
}

TEST(DeviceCalibration, DisplayTextsParseToANumberAndAUnit) {
    // A number needs a leading digit, may have a minus but no plus, and takes no exponent: 1e999
    // stops after the 1 and the rest becomes the unit. A line break, or a digit run beyond the
    // range of a double, gives no value.
    const std::pair<const char*, std::optional<ParsedDisplayValue>> cases[] = {
        {"1.5 kHz", ParsedDisplayValue{1500, "Hz"}},
        {"  2.50 khz ", ParsedDisplayValue{2500, "Hz"}},
        {"-6dB", ParsedDisplayValue{-6, "dB"}},
        {"40 %", ParsedDisplayValue{40, "%"}},
        {"12", ParsedDisplayValue{12, ""}},
        {"-0.5 ms", ParsedDisplayValue{-0.5, "ms"}},
        {"1e999 Hz", ParsedDisplayValue{1, "e999 Hz"}},
        {"5 Hz\nmore", std::nullopt},
        {".5", std::nullopt},
        {"+3 dB", std::nullopt},
        {"Bell", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
         "99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
         "99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
         "9999999",
         std::nullopt},
    };
    for (const auto& [text, parsed] : cases) EXPECT_EQ(parseDisplayValue(text), parsed) << text;
}

TEST(DeviceCalibration, EqEightFindsBothSpellingsOfItsQ) {
    QTemporaryDir dir;
    // The two bands use opposite spellings, so the first two lookups below ask for the one that
    // the file lacks.
    write(
        dir.path() + "/Eq8.json",
        R"({"device_class": "Eq8", "parameters": {"4 Q A": {"type": "native"}, "5 Resonance B": {"type": "native"}}})");
    write(dir.path() + "/Other.json", R"({"device_class": "Other", "parameters": {"4 Q A": {"type": "native"}}})");
    const CalibrationStore store(dir.path());
    EXPECT_TRUE(store.parameter("Eq8", "4 Resonance A"));
    EXPECT_TRUE(store.parameter("Eq8", "5 Q B"));
    EXPECT_FALSE(store.parameter("Eq8", "4 Q C"));
    // Other holds 4 Q A as well, so it is the device class that keeps the second spelling from
    // being tried.
    EXPECT_FALSE(store.parameter("Other", "4 Resonance A"));
    EXPECT_EQ(CalibrationStore::eq8QAlias("  +3   Q  A "), "+3 Resonance A");
    EXPECT_EQ(CalibrationStore::eq8QAlias("3 Resonance B"), "3 Q B");
    for (const char* name : {"x Q A", "3 Gain A", "3 Q", "3 Q A extra", "3 Q a"})
        EXPECT_EQ(CalibrationStore::eq8QAlias(name), std::nullopt) << name;
}

TEST(DeviceCalibration, TheShippedEqEightFileFollowsTheEqEightMappings) {
    const CalibrationStore store(test::binary("../share/melko/calibration"));
    ASSERT_TRUE(store.device("Eq8"));
    // A dropped parameter would have no calibration, and the device tools would have to search for
    // its values.
    EXPECT_TRUE(store.device("Eq8")->droppedParameters.empty());
    for (int band = 1; band <= 8; ++band) {
        SCOPED_TRACE(band);
        const std::string n = std::to_string(band);
        const CalibratedParameter* frequency = store.parameter("Eq8", n + " Frequency A");
        ASSERT_TRUE(frequency);
        // 5 and 30000 lie outside 10...22000, so the file and the code must clamp in the same way.
        for (double hertz : {10.0, 469.041, 22000.0, 5.0, 30000.0})
            EXPECT_NEAR(*frequency->displayToRaw(hertz), eq8FrequencyToRaw(hertz), 1e-12) << hertz;
        // The scale is logarithmic: its middle is sqrt(10 * 22000) = 469.0416. The wider tolerance
        // allows for the rounded input.
        EXPECT_NEAR(*frequency->displayToRaw(469.041), 0.5, 1e-5);
        const CalibratedParameter* q = store.parameter("Eq8", n + " Resonance A");
        ASSERT_TRUE(q);
        for (double value : {0.1, 1.3416, 18.0, 0.05}) EXPECT_NEAR(*q->displayToRaw(value), eq8QToRaw(value), 1e-12);
        const CalibratedParameter* gain = store.parameter("Eq8", n + " Gain A");
        ASSERT_TRUE(gain);
        // The raw gain is the decibel value itself, hence the exact comparison.
        for (double db : {-15.0, 0.0, 15.0}) EXPECT_EQ(gain->displayToRaw(db), db);
        const CalibratedParameter* type = store.parameter("Eq8", n + " Filter Type A");
        ASSERT_TRUE(type);
        // The position in eq8FilterTypeNames() is the raw value, so the order of that list and the
        // option numbers in the file must change together.
        for (int i = 0; i < 8; ++i) EXPECT_EQ(type->labelToRaw(eq8FilterTypeNames()[static_cast<std::size_t>(i)]), i);
    }
    ASSERT_TRUE(store.parameter("Eq8", "Output Gain"));
    EXPECT_EQ(store.parameter("Eq8", "Output Gain")->displayToRaw(-3), -3);
}
