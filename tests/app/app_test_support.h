// Shared pieces of the window tests: a window with fake dialogs, a temporary base folder and
// worker steps that the test controls; a gate that holds a step until the test opens it.
// Waiting always polls the event loop with a bound (QTest::qWaitFor), never sleeps. A long
// text fills its area over several turns of the event loop (text_feed.h): wait_idle and
// wait_filled wait until it is in.
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QWidget>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/analysis_tab.h"
#include "app/app.h"
#include "app/batch_tab.h"
#include "app/db_tab.h"
#include "app/fake_dialogs.h"
#include "app/geoip_tab.h"
#include "app/logs_tab.h"
#include "app/text_feed.h"
#include "app/who_tab.h"
#include "support/test_data.h"

namespace tarvelin::testing {

inline constexpr int WAIT_MS = 20000;  // generous: the sanitizer build is slow

// A database of the shared test data, as the text the window takes.
inline std::string mmdb(const std::string& name) {
    return mmdb_path(name);
}

inline QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// The (field, value) rows of a two-column table, in order.
using Rows = std::vector<std::pair<std::string, std::string>>;
inline Rows rows_of(const QTreeWidget* table) {
    Rows rows;
    for (int i = 0; i < table->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = table->topLevelItem(i);
        rows.emplace_back(item->text(0).toStdString(), item->text(1).toStdString());
    }
    return rows;
}

// The push button below `parent` that shows `text`, or the one of that object name.
inline QPushButton* button(QWidget* parent, const QString& text) {
    for (auto* b : parent->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}
inline QPushButton* named_button(QWidget* parent, const char* name) {
    return parent->findChild<QPushButton*>(QString::fromLatin1(name));
}

// What the code under test writes on std::cerr while this lives.
class StderrCapture {
  public:
    StderrCapture() : old_(std::cerr.rdbuf(text_.rdbuf())) {}
    ~StderrCapture() { std::cerr.rdbuf(old_); }
    std::string text() const { return text_.str(); }

  private:
    std::ostringstream text_;
    std::streambuf* old_;
};

// Holds the worker step that passes it until the test opens it.
class Gate {
  public:
    void pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        arrived_ = true;
        opened_.wait(lock, [this] { return open_; });
    }
    bool arrived() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return arrived_;
    }
    void open() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable opened_;
    bool arrived_ = false;
    bool open_ = false;
};

// The steps a task ran, with the address text each was given; filled on worker threads.
class StepRecord {
  public:
    void add(std::string step, std::string ip) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.emplace_back(std::move(step), std::move(ip));
    }
    std::vector<std::pair<std::string, std::string>> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> calls_;
};

// True when every text area under `window` holds every text handed to it.
inline bool texts_filled(const QWidget& window) {
    for (const TextFeed* feed : window.findChildren<TextFeed*>()) {
        if (!feed->filled()) return false;
    }
    return true;
}

// Waits until every text area under `window` holds every text handed to it.
inline bool wait_filled(const QWidget& window) {
    return QTest::qWaitFor([&window] { return texts_filled(window); }, WAIT_MS);
}

class WindowTest : public ::testing::Test {
  protected:
    void TearDown() override { close_window(); }

    // Opens the window; an empty step records its call and returns.
    // The options of a window in this test: its fake dialogs, the base folder, a settings file
    // of its own and no standard GeoIP folders.
    AppOptions test_options() {
        AppOptions options;
        options.dialogs = dialogs;
        options.base_dir = base.path().toStdString();
        options.settings_file = settings_file();
        options.geoip_folders = std::vector<std::filesystem::path>{};
        return options;
    }

    std::filesystem::path settings_file() const {
        return std::filesystem::path(settings_dir.path().toStdString()) / "tarvelin.ini";
    }

    App& open_window(TaskStep geoip_step = {}, TaskStep registry_step = {}) {
        AppOptions options = test_options();
        const auto record = steps;
        options.geoip_step = geoip_step
                                 ? std::move(geoip_step)
                                 : TaskStep([record](const TaskContext&, const std::string& ip) {
                                       record->add("geoip", ip);
                                   });
        options.registry_step = registry_step
                                    ? std::move(registry_step)
                                    : TaskStep([record](const TaskContext&, const std::string& ip) {
                                          record->add("registry", ip);
                                      });
        root = std::make_unique<QWidget>();
        root->setObjectName(QStringLiteral("master"));
        app = new App(root.get(), std::move(options));
        poster = app->poster();
        root->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(root.get()));
        return *app;
    }

    std::shared_ptr<Gate> new_gate() {
        gates.push_back(std::make_shared<Gate>());
        return gates.back();
    }

    // Lets every held step go on, destroys the window and waits until no task holds its
    // poster any more, so that no worker outlives the test.
    void close_window() {
        for (const auto& gate : gates) gate->open();
        root.reset();
        app = nullptr;
        EXPECT_TRUE(QTest::qWaitFor([this] { return poster.expired(); }, WAIT_MS));
    }

    // No task runs and every text area holds its texts.
    bool wait_idle() {
        return QTest::qWaitFor([this] { return !app->busy() && texts_filled(*app); }, WAIT_MS);
    }

    QTemporaryDir base;
    QTemporaryDir settings_dir;
    std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
    std::shared_ptr<StepRecord> steps = std::make_shared<StepRecord>();
    std::vector<std::shared_ptr<Gate>> gates;
    std::unique_ptr<QWidget> root;
    App* app = nullptr;
    std::weak_ptr<UiPoster> poster;
};

// The name ("#0e1117") of the colour of one pixel of what `widget` shows.
inline std::string pixel(QWidget* widget, QPoint at) {
    return widget->grab().toImage().pixelColor(at).name().toStdString();
}

inline std::string name_of(const char* colour) {
    return QColor(colour).name().toStdString();
}

// The number of pixels in what `widget` shows within `tolerance` of `colour` in each channel
// (text is smoothed at its edges, so glyphs hold few pixels of the exact colour).
inline int count_pixels(QWidget* widget, const QColor& colour, int tolerance = 0) {
    const QImage image = widget->grab().toImage();
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) <= tolerance &&
                std::abs(c.green() - colour.green()) <= tolerance &&
                std::abs(c.blue() - colour.blue()) <= tolerance)
                ++n;
        }
    }
    return n;
}

}  // namespace tarvelin::testing
