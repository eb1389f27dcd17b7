#include "Support/Utf8.h"

#include <QStringDecoder>

namespace melko {

bool isValidUtf8(std::string_view bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    (void)text;
    return !decoder.hasError();
}

}  // namespace melko
