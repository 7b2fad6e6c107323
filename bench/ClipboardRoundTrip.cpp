// A big clipboard saved and put back, as a reading by copy does before and after its copy keys:
// the time to read every format from its owner (off the GUI thread, each answer bounded), the
// time another program then takes to read every format back from us, and whether every format
// came back byte for byte. Owners: xclip holding a few MB of text (a real program, sending it in
// parts), and a stand-in holding a toolkit's copied text and an image (image/png of N MB) that
// answers at once and, as a busy browser converting an image does, 0.2 s after each request.
// Run inside scripts/desktop-session.sh:  clipboard_round_trip [rounds=5] [megabytes=3]
#include "Platform/Clipboard/QtClipboard.h"
#include "Support/InstalledApplication.h"

#include <QApplication>
#include <QProcess>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

struct Owner {
    const char* name;
    QString program;
    QStringList arguments;
    std::vector<QString> formats;
    bool printsReady;
};

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int megabytes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    Platform::QtClipboard clipboard;

    const std::string textFile = "/tmp/clipboard-round-trip.txt";
    {
        std::ofstream text(textFile, std::ios::binary);
        const std::string line =
            "Caf\xC3\xA9 \xE2\x9C\x93 a line of copied text, the kind an editor holds.\n";
        for (std::size_t written = 0; written < static_cast<std::size_t>(megabytes) << 20;
             written += line.size()) {
            text << line;
        }
    }
    const QString stand_in = QStringLiteral(VELLICOR_BUILD_DIR "/bin/FalteringClipboardOwner");
    const std::vector<QString> imageFormats{"UTF8_STRING", "text/plain", "STRING", "text/html", "image/png"};
    const std::vector<Owner> owners{
        {"xclip, text",
         "xclip",
         {"-selection", "clipboard", "-i", QString::fromStdString(textFile)},
         {"UTF8_STRING"},
         false},
        {"stand-in, image, at once", stand_in, {"late", "0", QString::number(megabytes)}, imageFormats, true},
        {"stand-in, image, 0.2 s a request",
         stand_in,
         {"late", "200", QString::number(megabytes)},
         imageFormats,
         true},
    };
    std::printf("%d MB per owner, %d rounds, medians\n", megabytes, rounds);
    for (const Owner& owner : owners) {
        std::vector<double> reads, readsBack;
        int whole = 0, exact = 0;
        std::size_t bytes = 0, formats = 0;
        for (int round = 0; round < rounds; ++round) {
            const std::uint64_t previousOwner = clipboard.ownerMark();
            QProcess process;
            process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process.start(owner.program, owner.arguments);
            if (owner.printsReady) {
                process.waitForReadyRead(10000);
            }
            const auto giveUp = Clock::now() + std::chrono::seconds(10);
            while ((clipboard.ownerMark() == previousOwner || clipboard.ownerMark() == 0) &&
                   Clock::now() < giveUp) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5)); // xclip claims once it forked
            }
            const auto before = TestSupport::clipboardContentsServedHere(owner.formats);

            const auto readStart = Clock::now();
            const Platform::ClipboardSnapshot snapshot = clipboard.snapshot();
            reads.push_back(millisecondsSince(readStart));
            whole += snapshot.incomplete.empty() ? 1 : 0;
            if (!snapshot.incomplete.empty()) {
                std::printf("  round %d not whole: %s\n", round + 1, snapshot.incomplete.c_str());
            }
            bytes = 0;
            formats = snapshot.items.empty() ? 0 : snapshot.items.front().size();
            for (const auto& item : snapshot.items) {
                for (const auto& format : item) {
                    bytes += format.second.size();
                }
            }
            clipboard.restore(snapshot);
            const auto backStart = Clock::now();
            const auto after = TestSupport::clipboardContentsServedHere(owner.formats);
            readsBack.push_back(millisecondsSince(backStart));
            exact += after == before ? 1 : 0;
            for (const QString& format : owner.formats) {
                if (after.at(format) != before.at(format)) {
                    std::printf("  round %d: %s came back as %lld bytes, was %lld\n", round + 1,
                                qPrintable(format), static_cast<long long>(after.at(format).size()),
                                static_cast<long long>(before.at(format).size()));
                }
            }
            process.kill();
            process.waitForFinished(3000);
        }
        std::printf("%-34s %zu formats, %.2f MB: read %.0f ms, read back by xclip %.0f ms, whole %d/%d, "
                    "byte for byte %d/%d\n",
                    owner.name, formats, static_cast<double>(bytes) / (1 << 20), median(reads),
                    median(readsBack), whole, rounds, exact, rounds);
    }
    std::remove(textFile.c_str());
    return 0;
}
