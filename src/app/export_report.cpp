// Export Report and Open Reports Folder.
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <ctime>
#include <exception>
#include <string>

#include "app/app.h"
#include "common/timestamps.h"
#include "common/utf8.h"
#include "export/report.h"

#if defined(Q_OS_WIN)
#include <QDesktopServices>
#include <QUrl>
#endif

namespace tarvelin {
namespace {

QString qt_text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

}  // namespace

void App::export_report() {
    const std::string entry = var_ip.get().toStdString();
    if (trim_unicode(entry).empty()) {
        dialogs().info(this, QStringLiteral("Nothing to export"),
                       QStringLiteral("Enter an IP and run a lookup first."));
        return;
    }
    const auto fail = [this](const std::string& error) {
        log("Report export failed: " + error, "ERROR");
        dialogs().error(this, QStringLiteral("Export failed"), qt_text(error));
    };
    try {
        // One moment for both: the stamp in the names matches the timestamp inside.
        const std::time_t moment = std::time(nullptr);
        const LastResults last{last_geo, last_who_summary, last_who_raw, last_system_whois,
                               last_analysis};
        const ValueTree report = build_report_record(entry, iso_of(moment), last);
        const std::string base =
            report_base_name(report.at("ip").get<std::string>(), stamp_of(moment));
        const std::string folder = REPORTS_DIR.string();
        const ReportFiles files = write_report_files(folder, base, report);
        if (files.error) {
            // A JSON report written before a failing text report stays where it is.
            fail(*files.error);
            return;
        }
        for (const std::string& name : files.written) log("Report exported: " + name);
        set_status("Exported report to " + folder, false);
        QString saved = QStringLiteral("Saved:\n");
        for (const std::string& name : files.written) saved += QLatin1Char('\n') + qt_text(name);
        dialogs().info(this, QStringLiteral("Export successful"), saved);
    } catch (const std::exception& e) {
        fail(e.what());
    } catch (...) {
        fail("unknown failure");
    }
}

void App::_open_reports() {
    const QString folder = qt_text(REPORTS_DIR.string());
#if defined(Q_OS_WIN)
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) {
        dialogs().error(this, QStringLiteral("Open failed"),
                        QStringLiteral("The desktop shell could not open %1").arg(folder));
    }
#else
#if defined(Q_OS_MACOS)
    const QString opener = QStringLiteral("open");
#else
    const QString opener = QStringLiteral("xdg-open");
#endif
    const QString program = QStandardPaths::findExecutable(opener);
    if (program.isEmpty()) {
        dialogs().error(this, QStringLiteral("Open failed"),
                        QStringLiteral("%1: command not found").arg(opener));
        return;
    }
    // What QProcess::execute does (the program's own streams, no shell, wait until it ends),
    // with the start failure's text kept for the message box.
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.start(program, QStringList{folder});
    if (!process.waitForStarted(-1)) {
        dialogs().error(this, QStringLiteral("Open failed"),
                        QStringLiteral("%1: %2").arg(opener, process.errorString()));
        return;
    }
    process.waitForFinished(-1);  // its exit status says nothing the user needs
#endif
}

}  // namespace tarvelin
