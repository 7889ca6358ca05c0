// Test helper: starts the window the way the program does, with `reports` and `assets` in the
// given folder, and closes it by itself:
//   close-when-shown <folder>  as soon as the window has been painted;
//   close-mid-task <folder>    from inside the GeoIP step of a RUN ALL task, whose worker then
//                              goes on handing over log lines and never returns;
//   close-mid-export <folder>  right after Export Evidence... of a batch of 20 000 addresses
//                              (registry lookups off) has started writing <folder>/evidence.
// The exit status is the program's.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <QWidget>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "app/batch_tab.h"
#include "app/dialogs.h"
#include "app/program.h"

namespace {

// Answers every save dialog with one path; tells nothing.
class QuietDialogs final : public tarvelin::Dialogs {
  public:
    explicit QuietDialogs(QString save_path) : _save_path(std::move(save_path)) {}
    void info(QWidget*, const QString&, const QString&) override {}
    void error(QWidget*, const QString&, const QString&) override {}
    std::optional<QString> open_file(QWidget*, const QString&,
                                     const std::vector<tarvelin::FileFilter>&) override {
        return std::nullopt;
    }
    std::optional<QString> save_file(QWidget*, const QString&, const QString&,
                                     const std::vector<tarvelin::FileFilter>&) override {
        return _save_path;
    }

  private:
    QString _save_path;
};

// Starts Export Evidence... once the batch has ended, and closes the window at once.
void export_when_run(tarvelin::App& app) {
    tarvelin::BatchTab& tab = *app.tab_batch();
    if (app.busy() || tab.batch_last_evidence() == nullptr) {
        QTimer::singleShot(10, &app, [&app] { export_when_run(app); });
        return;
    }
    tab.export_evidence();
    if (!app.busy()) std::cerr << "close_probe: the export did not start a task\n";
    app.master()->close();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 3 ? argv[1] : "";
    if (mode != "close-when-shown" && mode != "close-mid-task" && mode != "close-mid-export") {
        std::cerr << "usage: tarvelin_close_probe close-when-shown|close-mid-task|close-mid-export "
                     "<folder>\n";
        return 2;
    }
    tarvelin::AppOptions options;
    options.base_dir = argv[2];
    options.registry_step = [](const tarvelin::TaskContext&, const std::string&) {};
    options.geoip_step = [](const tarvelin::TaskContext& task, const std::string&) {
        task.post_to_ui(
            [](tarvelin::WindowContext& context) { context.dialog_parent()->window()->close(); });
        for (;;) {  // a lookup that never ends and keeps reporting
            task.log("still looking");
            std::this_thread::yield();
        }
    };
    if (mode == "close-mid-export") {
        options.dialogs = std::make_shared<QuietDialogs>(QString::fromStdString(argv[2]) +
                                                         QStringLiteral("/evidence"));
    }
    tarvelin::ProgramHooks hooks;
    hooks.on_shown = [mode](tarvelin::App& app) {
        if (mode == "close-when-shown") {
            app.master()->close();
            return;
        }
        if (mode == "close-mid-export") {
            std::string list;
            for (int i = 0; i < 20000; ++i) {
                list += "10." + std::to_string(i / 65536) + "." + std::to_string((i / 256) % 256) +
                        "." + std::to_string(i % 256) + "\n";
            }
            tarvelin::BatchTab& tab = *app.tab_batch();
            tab.chk_batch_registry()->setChecked(false);
            tab.txt_batch_in()->setPlainText(QString::fromStdString(list));
            tab.run();
            export_when_run(app);
            return;
        }
        app.ent_ip()->setText(QStringLiteral("192.0.2.1"));
        app.run_all();
    };
    return tarvelin::run_program(std::move(options), std::move(hooks));
}
