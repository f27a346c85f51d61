#include "app/application.h"

#include <QDir>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <exception>
#include <memory>

#include "app/dialogs.h"
#include "common/errors.h"

namespace quilora {

std::string ErrorReportText(std::string_view text) {
    std::string shown(text);
    if (!shown.empty() && static_cast<unsigned char>(shown.back()) > static_cast<unsigned char>('.'))
        shown += '.';
    return shown;
}

void ReportError(std::string_view text) {
    std::string caption =
        QCoreApplication::instance() ? QCoreApplication::applicationName().toStdString() : std::string();
    if (caption.empty())
        caption = kApplicationTitle;
    ShowMessage(MessageRequest{ErrorReportText(text), caption, kMbIconError | kMbOk});
}

void RunGuarded(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const SilentAbort&) {
        // The hint has been shown already.
    } catch (const std::exception& e) {
        ReportError(e.what());
    } catch (...) {
        // Nothing may unwind into Qt's event or signal machinery.
        ReportError("Unknown error");
    }
}

QStringList QtTranslationFolders() {
    return {QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    // Not the display name: Qt would append that to every window caption.
    setApplicationName(QString::fromUtf8(kApplicationTitle));
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/quilora-%1.png").arg(size), QSize(size, size));
    setWindowIcon(icon);
    setDesktopFileName(
        QStringLiteral("com.quilora.booking")); // the desktop entry the Debian package installs
    // The message boxes' buttons speak the window's language when Qt's own
    // Chinese texts are found; without them they stay in English.
    auto texts = std::make_unique<QTranslator>(this);
    for (const QString& folder : QtTranslationFolders()) {
        if (texts->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                        QStringLiteral("_"), folder)) {
            installTranslator(texts.get());
            qtTexts_ = texts.release(); // owned by the application from here on
            break;
        }
    }
}

bool Application::notify(QObject* receiver, QEvent* event) {
    bool handled = false;
    RunGuarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

} // namespace quilora
