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
#include <QTabWidget>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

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

void render(tarvelin::App& app, const QString& folder, const std::filesystem::path& base) {
    save(app.master(), folder, QStringLiteral("window.png"));
    for (int i = 0; i < app.nb()->count(); ++i) {
        app.nb()->setCurrentIndex(i);
        const QString name = app.nb()->widget(i)->objectName();
        save(app.master(), folder, QStringLiteral("tab_%1_%2.png").arg(i).arg(name));
    }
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
