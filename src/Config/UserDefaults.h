#pragma once
// The user defaults: the product's small settings ("wizardCompleted",
// "abletonApplicationPath", ...) in the platform's settings store, read from the
// current HOME at every use (~/.config/Melko/Melko.conf here).

#include <memory>
#include <optional>
#include <string>

#include <QVariant>

class QSettings;

namespace melko {

class UserDefaults {
public:
    // The product's own store.
    UserDefaults();
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    static QString storePath();

    QVariant value(const char* key, const QVariant& fallback = {}) const;
    void setValue(const char* key, const QVariant& value);
    // A text value; none when absent or not text.
    std::optional<std::string> string(const char* key) const;
    void setString(const char* key, const std::string& value);
    // A yes-or-no value: true only for a stored true ("true", "yes" or a non-zero
    // number as text, any case); a missing key or a value of another kind is false.
    bool boolean(const char* key) const;
    void remove(const char* key);

private:
    std::unique_ptr<QSettings> m_settings;
};

}  // namespace melko
