#include "app/db_tab.h"

#include <QBoxLayout>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <iostream>
#include <optional>
#include <string>

#include "app/tab_kit.h"
#include "common/json_text.h"
#include "geo/geoip_engine.h"

namespace tarvelin {
namespace {

// The bytes of a path as the file system takes them.
std::string file_system_path(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

QString qt_text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

DbTab::DbTab(WindowContext& context, QWidget* parent)
    : QWidget(parent),
      context_(context),
      var_city_db_(qt_text(DEFAULT_DB_CITY)),
      var_country_db_(qt_text(DEFAULT_DB_COUNTRY)),
      var_asn_db_(qt_text(DEFAULT_DB_ASN)) {
    setObjectName(QStringLiteral("tab_db"));
    setAutoFillBackground(true);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(3, 1);

    // Row 0: one line per database.
    auto* paths = new QWidget(this);
    paths->setObjectName(QStringLiteral("frm_db_paths"));
    auto* rows = new QGridLayout(paths);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    rows->setColumnStretch(1, 1);
    struct PathRow {
        const char* label;
        TextVar* path;
        const char* entry_name;
        const char* button_name;
    };
    const PathRow path_rows[] = {
        {"City (GeoLite2-City.mmdb)", &var_city_db_, "ent_city_db", "btn_browse_city"},
        {"Country (GeoLite2-Country.mmdb)", &var_country_db_, "ent_country_db",
         "btn_browse_country"},
        {"ASN (GeoLite2-ASN.mmdb)", &var_asn_db_, "ent_asn_db", "btn_browse_asn"},
    };
    int row = 0;
    for (const PathRow& r : path_rows) {
        auto* label = new QLabel(QString::fromLatin1(r.label), paths);
        auto* entry = new QLineEdit(paths);
        entry->setObjectName(QString::fromLatin1(r.entry_name));
        r.path->bind(entry);
        auto* browse = new QPushButton(QStringLiteral("Browse"), paths);
        browse->setObjectName(QString::fromLatin1(r.button_name));
        QBoxLayout* label_cell = padded(label, 0, 4, 0, 4);
        label_cell->setAlignment(label, Qt::AlignLeft | Qt::AlignVCenter);
        rows->addLayout(label_cell, row, 0);
        rows->addLayout(padded(entry, 8, 4, 8, 4), row, 1);
        QBoxLayout* button_cell = padded(browse, 0, 4, 0, 4);
        button_cell->setAlignment(browse, Qt::AlignRight | Qt::AlignVCenter);
        rows->addLayout(button_cell, row, 2);
        connect(browse, &QPushButton::clicked, this, [this, path = r.path] { pick_mmdb(*path); });
        ++row;
    }
    grid->addLayout(padded(paths, 10, 10, 10, 10), 0, 0);

    // Row 1: the actions and the note on the exit list.
    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(10, 0, 10, 10);
    actions->setSpacing(0);
    auto* reload_button = new QPushButton(QStringLiteral("Reload"), this);
    reload_button->setObjectName(QStringLiteral("btn_reload_dbs"));
    auto* show = new QPushButton(QStringLiteral("Show Metadata"), this);
    show->setObjectName(QStringLiteral("btn_show_metadata"));
    QLabel* note = dim_note(
        this, QStringLiteral("lbl_db_note"),
        QStringLiteral(
            "Optional: provide tor exits in assets/tor_exit_nodes.txt (one IP per line)."));
    actions->addWidget(reload_button);
    actions->addSpacing(8);
    actions->addWidget(show);
    actions->addStretch(1);
    actions->addWidget(note);
    grid->addLayout(actions, 1, 0);

    // Row 2 stays empty; row 3: the metadata pane.
    txt_dbmeta_ = make_text_area(this, QStringLiteral("txt_dbmeta"), 18);
    add_with_vertical_bar(grid, txt_dbmeta_, 3, QStringLiteral("txt_dbmeta_yscroll"));

    connect(reload_button, &QPushButton::clicked, this, &DbTab::reload);
    connect(show, &QPushButton::clicked, this, &DbTab::refresh_meta);
}

void DbTab::pick_mmdb(TextVar& path) {
    const std::optional<QString> chosen = context_.dialogs().open_file(
        context_.dialog_parent(), QStringLiteral("Select .mmdb database"),
        {{QStringLiteral("MaxMind DB"), QStringLiteral("*.mmdb")},
         {QStringLiteral("All Files"), QStringLiteral("*.*")}});
    // An empty answer is a dialog closed without a choice.
    if (chosen && !chosen->isEmpty()) path.set(*chosen);
}

void DbTab::reload() {
    // The entries as they stand: a blank at either end is part of the file name.
    const std::optional<std::string> failure = context_.geo->set_paths(
        file_system_path(var_city_db_.get()), file_system_path(var_country_db_.get()),
        file_system_path(var_asn_db_.get()));
    if (failure) {
        // The pane, the log and the status line keep what they showed; one write, so that a
        // worker's line never splits it.
        std::cerr << ("Database reload failed: " + *failure + "\n") << std::flush;
        return;
    }
    refresh_meta();
    context_.log("Databases reloaded.");
    context_.set_status("Databases reloaded.", false);
}

void DbTab::refresh_meta() {
    txt_dbmeta_->setPlainText(QString::fromStdString(safe_json(context_.geo->metadata())));
    txt_dbmeta_->verticalScrollBar()->setValue(0);
    txt_dbmeta_->horizontalScrollBar()->setValue(0);
}

}  // namespace tarvelin
