#include "app/program.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "common/program_paths.h"

namespace tarvelin {
namespace {

bool make_folder(const std::filesystem::path& folder) {
    if (const auto error = ensure_folder(folder)) {
        std::cerr << "tarvelin: cannot create folder " << folder.string() << ": " << *error
                  << std::endl;
        return false;
    }
    return true;
}

// Calls the hook once, after the first exposure of the window has been painted.
class ShownWatch final : public QObject {
  public:
    ShownWatch(QWindow* window, App* app, std::function<void(App&)> hook)
        : QObject(window), app_(app), hook_(std::move(hook)) {
        window->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = static_cast<QWindow*>(watched);
        if (event->type() == QEvent::Expose && window->isExposed() && hook_) {
            window->removeEventFilter(this);
            QTimer::singleShot(0, app_, [app = app_, hook = std::move(hook_)] { hook(*app); });
        }
        return false;
    }

  private:
    App* app_;
    std::function<void(App&)> hook_;
};

}  // namespace

int run_program(AppOptions options, ProgramHooks hooks) {
    if (options.base_dir.empty()) options.base_dir = program_dir();
    const std::filesystem::path reports = options.base_dir / "reports";
    const std::filesystem::path assets = options.base_dir / "assets";
    if (!make_folder(reports)) return 1;

    // The toolkit reads no command line of ours: it gets the program's name only.
    static int argc = 1;
    static char name[] = "tarvelin";
    static char* argv[] = {name, nullptr};
    QApplication application(argc, argv);

    if (!make_folder(reports) || !make_folder(assets)) return 1;

    QWidget root;
    root.setObjectName(QStringLiteral("master"));
    auto* app = new App(&root, std::move(options));  // owned by the root window
    if (hooks.on_shown) {
        root.winId();  // creates the native window that the watch observes
        new ShownWatch(root.windowHandle(), app, std::move(hooks.on_shown));
    }
    root.show();
    const int status = QApplication::exec();

    // A task may still be inside a lookup. Ending here, without destructors or exit
    // handlers, leaves it no window, engine or static object to trip over.
    std::fflush(nullptr);
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(status);
}

}  // namespace tarvelin
