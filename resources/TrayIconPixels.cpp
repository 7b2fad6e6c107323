// Build tool: draws the tray icon at its size and twice that, the way the tray shows it, and
// writes the pixels as a C++ header. Reading a PNG at start-up would load every image-format
// plugin's metadata before the icon could be shown.
//   tray_icon_pixels INPUT.png SIDE OUTPUT.h
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: tray_icon_pixels INPUT.png SIDE OUTPUT.h\n");
        return 2;
    }
    QCoreApplication application(argc, argv);
    const QImage source(QString::fromLocal8Bit(argv[1]));
    const int side = std::atoi(argv[2]);
    if (source.isNull() || side <= 0) {
        std::fprintf(stderr, "tray_icon_pixels: cannot read %s at %s pixels\n", argv[1], argv[2]);
        return 1;
    }
    QByteArray header = "// Generated from " + QByteArray(argv[1]).split('/').last() +
                        " by tray_icon_pixels; premultiplied ARGB, row by row.\n#pragma once\n\n"
                        "#include <cstdint>\n\nnamespace Vellicor::TrayIconPixels {\n\n";
    header += "constexpr int side = " + QByteArray::number(side) + ";\n";
    for (int scale : {1, 2}) {
        QImage image(side * scale, side * scale, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(QPoint(0, 0), image.size()), source);
        painter.end();
        header += "\ninline constexpr std::uint32_t scale" + QByteArray::number(scale) + "[] = {";
        for (int y = 0; y < image.height(); ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
            header += "\n   ";
            for (int x = 0; x < image.width(); ++x) {
                header += " 0x" + QByteArray::number(row[x], 16).rightJustified(8, '0') + "u,";
            }
        }
        header += "\n};\n";
    }
    header += "\n} // namespace Vellicor::TrayIconPixels\n";
    QFile output(QString::fromLocal8Bit(argv[3]));
    if (!output.open(QIODevice::WriteOnly) || output.write(header) != header.size()) {
        std::fprintf(stderr, "tray_icon_pixels: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
