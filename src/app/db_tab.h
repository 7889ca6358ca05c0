// The Databases tab: the three database paths with Browse, Reload and Show Metadata, and the
// metadata pane. The chosen files are opened only by Reload. UI thread only.
#pragma once

#include <QWidget>

#include "app/text_var.h"
#include "app/window_context.h"

class QPlainTextEdit;

namespace tarvelin {

class DbTab final : public QWidget {
  public:
    DbTab(WindowContext& context, QWidget* parent);

    // The paths as the entries hold them.
    TextVar& var_city_db() { return var_city_db_; }
    TextVar& var_country_db() { return var_country_db_; }
    TextVar& var_asn_db() { return var_asn_db_; }
    QPlainTextEdit* txt_dbmeta() const { return txt_dbmeta_; }

    // Browse: a file dialog for .mmdb files; the chosen path goes into `path`.
    void pick_mmdb(TextVar& path);
    // Reload: opens the three paths as the entries hold them and shows the metadata.
    void reload();
    // Show Metadata: the engine's metadata record as indented JSON, scrolled to its start.
    void refresh_meta();

  private:
    WindowContext& context_;
    TextVar var_city_db_;
    TextVar var_country_db_;
    TextVar var_asn_db_;
    QPlainTextEdit* txt_dbmeta_ = nullptr;
};

}  // namespace tarvelin
