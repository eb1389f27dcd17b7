#include "Config/UserDefaults.h"

#include <QSettings>
#include <QStandardPaths>

namespace melko {

QString UserDefaults::storePath() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return folder + QStringLiteral("/Melko/Melko.conf");
}

UserDefaults::UserDefaults() : m_settings(std::make_unique<QSettings>(storePath(), QSettings::IniFormat)) {}

UserDefaults::~UserDefaults() {
    m_settings->sync();
}

QVariant UserDefaults::value(const char* key, const QVariant& fallback) const {
    return m_settings->value(QLatin1String(key), fallback);
}

void UserDefaults::setValue(const char* key, const QVariant& value) {
    m_settings->setValue(QLatin1String(key), value);
    m_settings->sync();
}

std::optional<std::string> UserDefaults::string(const char* key) const {
    const QVariant v = m_settings->value(QLatin1String(key));
    if (!v.isValid() || v.typeId() != QMetaType::QString) return std::nullopt;
    return v.toString().toStdString();
}

void UserDefaults::setString(const char* key, const std::string& value) {
    setValue(key, QString::fromStdString(value));
}

void UserDefaults::remove(const char* key) {
    m_settings->remove(QLatin1String(key));
    m_settings->sync();
}

bool UserDefaults::boolean(const char* key) const {
    const QVariant stored = value(key);
    if (stored.typeId() == QMetaType::Bool) return stored.toBool();
    if (stored.typeId() == QMetaType::Int || stored.typeId() == QMetaType::LongLong) return stored.toLongLong() != 0;
    if (stored.typeId() != QMetaType::QString) return false;
    const QString text = stored.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("yes")) return true;
    bool isNumber = false;
    const double number = text.toDouble(&isNumber);
    return isNumber && number != 0;
}

}  // namespace melko
