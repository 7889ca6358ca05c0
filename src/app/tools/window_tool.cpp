// Helper for scripts/render-window.sh and bench/window_bench.sh. Starts the window exactly as
// the program does, with `reports` and `assets` in a temporary folder, then
//   render <folder>  writes window.png (the start state), one PNG per tab and a busy state;
//   measure          prints shown_ns=<wall-clock ns when the window was first painted>,
//                    cpu_ms=<processor time of the process until then> and
//                    rss_kb=<resident memory after two idle seconds>.
#include <sys/resource.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "app/batch_tab.h"
#include "app/db_tab.h"
#include "app/geoip_tab.h"
#include "app/logs_tab.h"
#include "app/program.h"

namespace {

std::filesystem::path make_temp_base() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tarvelin-window-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::cerr << "window_tool: cannot create a temporary folder\n";
        std::exit(1);
    }
    return pattern;
}

long resident_kb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kb = 0;
            status >> kb;
            return kb;
        }
        status.ignore(1 << 16, '\n');
    }
    return -1;
}

void save(QWidget* window, const QString& folder, const QString& name) {
    QApplication::processEvents();
    const QString path = QDir(folder).filePath(name);
    if (!window->grab().save(path))
        std::cerr << "window_tool: cannot write " << path.toStdString() << "\n";
}

void wait_idle(tarvelin::App& app) {
    while (app.busy()) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    QApplication::processEvents();
}

// With TARVELIN_RENDER_CITY naming a City database: a GeoIP lookup with its map, and a small
// batch with its Summary and Map (the registries are pointed at a closed loopback port).
void render_results(tarvelin::App& app, const QString& folder, const char* city) {
    app.tab_db()->var_city_db().set(QString::fromLocal8Bit(city));
    app.tab_db()->reload();
    app.nb()->setCurrentWidget(app.tab_geo());
    app.ent_ip()->setText(QStringLiteral("81.2.69.160"));
    app.run_geoip();
    wait_idle(app);
    save(app.master(), folder, QStringLiteral("result_geoip.png"));
    app.nb()->setCurrentWidget(app.tab_batch());
    app.tab_batch()->txt_batch_in()->setPlainText(QStringLiteral(
        "81.2.69.160\n81.2.69.160\n81.2.69.142\n89.160.20.130\n89.160.20.112\n175.16.199.1\n"
        "216.160.83.56\n2.125.160.216\n2001:218::1\n192.0.2.1\n"));
    app.tab_batch()->run();
    wait_idle(app);
    save(app.master(), folder, QStringLiteral("result_batch.png"));
    app.tab_batch()->toggle_views();
    save(app.master(), folder, QStringLiteral("result_batch_summary.png"));
    app.tab_batch()->nb_batch_views()->setCurrentIndex(1);
    save(app.master(), folder, QStringLiteral("result_batch_map.png"));
    app.tab_batch()->toggle_views();
}

void render(tarvelin::App& app, const QString& folder, const std::filesystem::path& base) {
    save(app.master(), folder, QStringLiteral("window.png"));
    for (int i = 0; i < app.nb()->count(); ++i) {
        app.nb()->setCurrentIndex(i);
        const QString name = app.nb()->widget(i)->objectName();
        save(app.master(), folder, QStringLiteral("tab_%1_%2.png").arg(i).arg(name));
    }
    if (const char* city = std::getenv("TARVELIN_RENDER_CITY")) render_results(app, folder, city);
    app.nb()->setCurrentWidget(app.tab_logs());
    app.var_ip().set(QStringLiteral("192.0.2.1"));
    app.ent_ip()->setFocus();
    app.log("GeoIP lookup: 192.0.2.1");
    app.log("GeoIP error: No GeoIP databases loaded (City/Country/ASN).", "WARN");
    app.set_status("Running GeoIP lookup...", true);
    save(app.master(), folder, QStringLiteral("window_busy.png"));
    std::filesystem::remove_all(base);
    QApplication::quit();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (!(mode == "measure" || (mode == "render" && argc > 2))) {
        std::cerr << "usage: tarvelin_window_tool render <folder> | measure\n";
        return 2;
    }
    const std::filesystem::path base = make_temp_base();
    tarvelin::AppOptions options;
    options.base_dir = base;
    // The user's settings and databases stay out of it: the window starts as on a fresh machine.
    options.settings_file = base / "settings.ini";
    options.geoip_folders = std::vector<std::filesystem::path>{};
    // Nothing leaves the machine: every registry endpoint is a closed loopback port.
    options.registry.dns_server = "127.0.0.1:9";
    options.registry.cymru_whois_host = "127.0.0.1";
    options.registry.cymru_whois_port = 9;
    for (auto& [registry, url] : options.registry.rdap_base_urls) url = "https://127.0.0.1:9/";
    options.registry.deadline = std::chrono::milliseconds(3000);
    tarvelin::ProgramHooks hooks;
    if (mode == "render") {
        const QString folder = QString::fromLocal8Bit(argv[2]);
        hooks.on_shown = [folder, base](tarvelin::App& app) { render(app, folder, base); };
    } else {
        hooks.on_shown = [base](tarvelin::App&) {
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            const long cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000L +
                                (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000L;
            std::cout << "shown_ns="
                      << std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()
                      << std::endl;
            std::cout << "cpu_ms=" << cpu_ms << std::endl;
            QTimer::singleShot(2000, [base] {
                std::cout << "rss_kb=" << resident_kb() << std::endl;
                std::filesystem::remove_all(base);
                QApplication::quit();
            });
        };
    }
    return tarvelin::run_program(std::move(options), std::move(hooks));
}
