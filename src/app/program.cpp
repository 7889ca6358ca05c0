/*
 * Turns the command line into options and runs the window until it closes. program_main answers
 * help, version and a faulty command line itself and passes the rest to run_program, which makes
 * the folders, starts the toolkit, builds the window and enters the event loop. After the loop the
 * process ends on the spot, so nothing placed after that call would run, destructors included. An
 * optional hook is called once when the window has first appeared.
 */
#include "app/program.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <system_error>

#include "common/app_info.h"
#include "common/program_paths.h"

namespace tarvelin {
namespace {

// Beside the program a folder is made as the user would make it; in the user's data folder
// every missing parent is made too, private to the user.
bool make_folder(const ProgramFolders& folders, const std::filesystem::path& folder) {
    const auto error = folders.installed ? ensure_private_folders(folder) : ensure_folder(folder);
    if (error) {
        // The fault is printed here, so callers only turn false into exit status 1.
        std::cerr << "tarvelin: cannot create folder " << folder.string() << ": " << *error
                  << std::endl;
        return false;
    }
    return true;
}

// Calls the hook once, after the first exposure of the window has been painted.
class ShownWatch final : public QObject {
  public:
    // The window is the watch's parent and deletes it; no other owner exists.
    ShownWatch(QWindow* window, App* app, std::function<void(App&)> hook)
        : QObject(window), _app(app), _hook(std::move(hook)) {
        window->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The cast holds because the filter is installed on this one QWindow only.
        auto* window = static_cast<QWindow*>(watched);
        // An expose event also comes when a window gets hidden, hence the isExposed() test.
        if (event->type() == QEvent::Expose && window->isExposed() && _hook) {
            // Taking the filter off first makes the hook a one-time call, however many expose
            // events follow.
            window->removeEventFilter(this);
            // A filter runs before the window handles the event, so the hook is put off to the
            // event loop, after the painting. With _app as context the call is dropped if the App
            // is gone by then.
            QTimer::singleShot(0, _app, [app = _app, hook = std::move(_hook)] { hook(*app); });
        }
        // False passes the event on; true would swallow the expose and leave the window unpainted.
        return false;
    }

  private:
    App* _app;
    std::function<void(App&)> _hook;
};

}  // namespace

int run_program(AppOptions options, ProgramHooks hooks) {
    const ProgramFolders folders = window_folders(options);
    // Made before the toolkit starts, so this failure is reported even where there is no display.
    if (!make_folder(folders, folders.reports)) return 1;

    // The toolkit reads no command line of ours: it gets the program's name only.
    static int argc = 1;
    // QApplication keeps references to argc and argv for its whole life and may change them, hence
    // static, writable storage.
    static char name[] = "tarvelin";
    static char* argv[] = {name, nullptr};
    QApplication application(argc, argv);

    if (!make_folder(folders, folders.reports) || !make_folder(folders, folders.user_assets)) {
        return 1;
    }

    QWidget root;
    root.setObjectName(QStringLiteral("master"));
    // The options are moved away here; the folders were worked out from them above.
    auto* app = new App(&root, std::move(options));  // owned by the root window
    if (hooks.on_shown) {
        // Without this call windowHandle() would still be null before show(), and a watch
        // installed after show() could miss the first exposure.
        root.winId();  // creates the native window that the watch observes
        new ShownWatch(root.windowHandle(), app, std::move(hooks.on_shown));
    }
    root.show();
    const int status = QApplication::exec();

    // A task may still be inside a lookup. Ending here, without destructors or exit
    // handlers, leaves it no window, engine or static object to trip over.
    std::fflush(nullptr);
    // _Exit flushes no streams, so buffered output would be lost without these three calls.
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(status);
}

std::string usage_text() {
    return "Usage: tarvelin [--city FILE] [--country FILE] [--asn FILE]\n"
           "Investigates IP addresses in a window: GeoIP from local MaxMind DB files, RDAP and\n"
           "whois, exit flags and a confidence score, reports and batch CSVs.\n"
           "\n"
           "  --city FILE     open FILE as the City database at start\n"
           "  --country FILE  open FILE as the Country database at start\n"
           "  --asn FILE      open FILE as the ASN database at start\n"
           "  --help          print this help and exit\n"
           "  --version       print the version and exit\n";
}

std::string version_text() {
    return std::string(APP_TITLE) + " v" + APP_VERSION + "\n";
}

// Reads from left to right and stops at the first help, version or fault: "--bogus --help" is an
// error, "--help --bogus" is help. An option given twice keeps its last file.
CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine line;
    const auto fail = [&line](std::string error) {
        line.action = CommandLine::Action::Error;
        line.error = std::move(error);
        return line;
    };
    // The order sets the slot in databases: City 0, Country 1, ASN 2.
    const char* const names[] = {"--city", "--country", "--asn"};
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            line.action = CommandLine::Action::Help;
            return line;
        }
        if (arg == "--version") {
            line.action = CommandLine::Action::Version;
            return line;
        }
        bool known = false;
        for (std::size_t slot = 0; slot < 3; ++slot) {
            const std::string name = names[slot];
            std::optional<std::string> value;
            if (arg == name) {
                if (i + 1 >= args.size()) return fail(name + " needs a FILE");
                // Steps over the value too, so the outer loop does not read it as an option.
                value = args[++i];
            } else if (arg.starts_with(name + "=")) {
                // For "--city=a.mmdb" the name has 6 characters, so the value starts at index 7:
                // "a.mmdb".
                value = arg.substr(name.size() + 1);
            } else {
                continue;
            }
            if (value->empty()) return fail(name + " needs a FILE");
            std::error_code ec;
            // Makes the path independent of later changes of the working directory. Whether the
            // file exists is not checked here; if the conversion fails, the text is kept as given.
            const std::filesystem::path absolute = std::filesystem::absolute(*value, ec);
            line.databases[slot] = ec ? *value : absolute.string();
            known = true;
            break;
        }
        if (!known) return fail("unknown option: " + arg);
    }
    return line;
}

int program_main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    const CommandLine line = parse_command_line(args);
    switch (line.action) {
        case CommandLine::Action::Help:
            std::cout << usage_text() << std::flush;
            return 0;
        case CommandLine::Action::Version:
            std::cout << version_text() << std::flush;
            return 0;
        case CommandLine::Action::Error:
            std::cerr << "tarvelin: " << line.error << "\nTry 'tarvelin --help'.\n" << std::flush;
            return 2;
        case CommandLine::Action::Run:
            break;
    }
    AppOptions options;
    for (std::size_t slot = 0; slot < 3; ++slot) {
        if (line.databases[slot]) {
            // Command-line bytes are in the system's local encoding. A slot without a file keeps
            // the default from AppOptions.
            options.databases[slot] = QString::fromLocal8Bit(*line.databases[slot]);
        }
    }
    return run_program(std::move(options));
}

}  // namespace tarvelin
