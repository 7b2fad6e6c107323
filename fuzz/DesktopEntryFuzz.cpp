// The desktop-entry reader: the [Desktop Entry] group of an autostart file and its Exec value;
// any text written as one Exec argument reads back as exactly that argument.
#include "FuzzSupport.h"
#include "Platform/LoginItem/DesktopEntryFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray contents(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QMap<QString, QString> keys = Platform::readDesktopEntryGroup(contents);
    Platform::decodeExecValue(keys.value(QStringLiteral("Exec")));
    Platform::decodeExecValue(QString::fromUtf8(contents));

    const QString argument = QString::fromUtf8(contents);
    const std::optional<QStringList> decoded =
        Platform::decodeExecValue(Platform::encodeExecArgument(argument));
    Fuzz::require(decoded && *decoded == QStringList{argument}, "an Exec argument reads back as written");
    return 0;
}
