// Test helper: starts the window the way the program does, with `reports` and `assets` in the
// given folder, and closes it by itself:
//   close-when-shown <folder>  as soon as the window has been painted;
//   close-mid-task <folder>    from inside the GeoIP step of a RUN ALL task, whose worker then
//                              goes on handing over log lines and never returns.
// The exit status is the program's.
#include <QApplication>
#include <QLineEdit>
#include <QWidget>
#include <iostream>
#include <string>
#include <thread>

#include "app/program.h"

int main(int argc, char** argv) {
    const std::string mode = argc == 3 ? argv[1] : "";
    if (mode != "close-when-shown" && mode != "close-mid-task") {
        std::cerr << "usage: tarvelin_close_probe close-when-shown|close-mid-task <folder>\n";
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
    tarvelin::ProgramHooks hooks;
    hooks.on_shown = [mode](tarvelin::App& app) {
        if (mode == "close-when-shown") {
            app.master()->close();
            return;
        }
        app.ent_ip()->setText(QStringLiteral("192.0.2.1"));
        app.run_all();
    };
    return tarvelin::run_program(std::move(options), std::move(hooks));
}
