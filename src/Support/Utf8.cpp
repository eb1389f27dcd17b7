#include "Support/Utf8.h"

#include <QString>
#include <QStringDecoder>

namespace melko {

bool isValidUtf8(std::string_view bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    (void)text;
    return !decoder.hasError();
}

std::string utf8WithReplacement(std::string_view bytes) {
    if (isValidUtf8(bytes)) return std::string(bytes);
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdString();
}

}  // namespace melko
