#include "MelkoIcon.h"

namespace melko {

QIcon melkoAppIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256, 512})
        icon.addFile(QStringLiteral(":/melko/icon/%1.png").arg(size), QSize(size, size));
    return icon;
}

}  // namespace melko
