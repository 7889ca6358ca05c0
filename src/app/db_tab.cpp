// The Databases tab: the three database paths with Browse, Reload and Show Metadata, and the
// metadata pane. The chosen files are opened only by Reload; the paths last until the end.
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

#include "app/app.h"
#include "app/tab_kit.h"
#include "app/theme.h"
#include "common/json_text.h"
#include "geo/geoip_engine.h"

namespace tarvelin {
namespace {

// The bytes of a path as the file system takes them.
std::string file_system_path(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

}  // namespace

void App::_build_tab_db() {
    auto* grid = new QGridLayout(tab_db);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(3, 1);

    // Row 0: one line per database.
    auto* paths = new QWidget(tab_db);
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
        {"City (GeoLite2-City.mmdb)", &var_city_db, "ent_city_db", "btn_browse_city"},
        {"Country (GeoLite2-Country.mmdb)", &var_country_db, "ent_country_db",
         "btn_browse_country"},
        {"ASN (GeoLite2-ASN.mmdb)", &var_asn_db, "ent_asn_db", "btn_browse_asn"},
    };
    int row = 0;
    for (const PathRow& r : path_rows) {
        auto* label = new QLabel(QString::fromLatin1(r.label), paths);
        auto* entry = new QLineEdit(paths);
        entry->setObjectName(QString::fromLatin1(r.entry_name));
        r.path->bind(entry);
        auto* browse = new QPushButton(QStringLiteral("Browse"), paths);
        browse->setObjectName(QString::fromLatin1(r.button_name));
        browse->setAutoDefault(false);
        QBoxLayout* label_cell = padded(label, 0, 4, 0, 4);
        label_cell->setAlignment(label, Qt::AlignLeft | Qt::AlignVCenter);
        rows->addLayout(label_cell, row, 0);
        rows->addLayout(padded(entry, 8, 4, 8, 4), row, 1);
        QBoxLayout* button_cell = padded(browse, 0, 4, 0, 4);
        button_cell->setAlignment(browse, Qt::AlignRight | Qt::AlignVCenter);
        rows->addLayout(button_cell, row, 2);
        connect(browse, &QPushButton::clicked, this, [this, path = r.path] { _pick_mmdb(*path); });
        ++row;
    }
    grid->addLayout(padded(paths, 10, 10, 10, 10), 0, 0);

    // Row 1: the actions and the note on the exit list.
    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(10, 0, 10, 10);
    actions->setSpacing(0);
    auto* reload = new QPushButton(QStringLiteral("Reload"), tab_db);
    reload->setObjectName(QStringLiteral("btn_reload_dbs"));
    auto* show = new QPushButton(QStringLiteral("Show Metadata"), tab_db);
    show->setObjectName(QStringLiteral("btn_show_metadata"));
    for (QPushButton* b : {reload, show}) b->setAutoDefault(false);
    auto* note = new QLabel(
        QStringLiteral(
            "Optional: provide tor exits in assets/tor_exit_nodes.txt (one IP per line)."),
        tab_db);
    note->setObjectName(QStringLiteral("lbl_db_note"));
    set_tone(note, Tone::Dim);
    actions->addWidget(reload);
    actions->addSpacing(8);
    actions->addWidget(show);
    actions->addStretch(1);
    actions->addWidget(note);
    grid->addLayout(actions, 1, 0);

    // Row 2 stays empty; row 3: the metadata pane.
    txt_dbmeta = make_text_area(tab_db, QStringLiteral("txt_dbmeta"), 18);
    grid->addLayout(padded(txt_dbmeta, 10, 0, 10, 10), 3, 0);
    QScrollBar* vertical = linked_scroll_bar(txt_dbmeta, Qt::Vertical, tab_db);
    vertical->setObjectName(QStringLiteral("txt_dbmeta_yscroll"));
    grid->addLayout(padded(vertical, 0, 0, 0, 10), 3, 1);

    connect(reload, &QPushButton::clicked, this, &App::_reload_dbs);
    connect(show, &QPushButton::clicked, this, &App::_refresh_db_meta);
}

void App::_pick_mmdb(TextVar& path) {
    const std::optional<QString> chosen =
        dialogs().open_file(this, QStringLiteral("Select .mmdb database"),
                            {{QStringLiteral("MaxMind DB"), QStringLiteral("*.mmdb")},
                             {QStringLiteral("All Files"), QStringLiteral("*.*")}});
    // An empty answer is a dialog closed without a choice.
    if (chosen && !chosen->isEmpty()) path.set(*chosen);
}

void App::_reload_dbs() {
    // The entries as they stand: a blank at either end is part of the file name.
    const std::optional<std::string> failure =
        geo->set_paths(file_system_path(var_city_db.get()), file_system_path(var_country_db.get()),
                       file_system_path(var_asn_db.get()));
    if (failure) {
        // The pane, the log and the status line keep what they showed; one write, so that a
        // worker's line never splits it.
        std::cerr << ("Database reload failed: " + *failure + "\n") << std::flush;
        return;
    }
    _refresh_db_meta();
    log("Databases reloaded.");
    set_status("Databases reloaded.", false);
}

void App::_refresh_db_meta() {
    txt_dbmeta->setPlainText(QString::fromStdString(safe_json(geo->metadata())));
    txt_dbmeta->verticalScrollBar()->setValue(0);
    txt_dbmeta->horizontalScrollBar()->setValue(0);
}

}  // namespace tarvelin
