// Dialogs: every message box and file dialog of the window goes through this interface, so
// that tests answer them ahead instead of a person. QtDialogs is the program's implementation;
// tests use a recording fake. UI thread only. A file dialog answers nullopt when cancelled.
#pragma once

#include <QString>
#include <optional>
#include <vector>

class QWidget;

namespace tarvelin {

// One named file-type filter, such as {"MaxMind DB", "*.mmdb"}.
struct FileFilter {
    QString name;
    QString pattern;
    bool operator==(const FileFilter&) const = default;
};

class Dialogs {
  public:
    virtual ~Dialogs() = default;

    virtual void info(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void error(QWidget* parent, const QString& title, const QString& text) = 0;
    // A question with Yes and No; true for Yes. One that cannot be asked is answered No.
    virtual bool ask(QWidget* parent, const QString& title, const QString& text) {
        (void)parent, (void)title, (void)text;
        return false;
    }

    virtual std::optional<QString> open_file(QWidget* parent, const QString& title,
                                             const std::vector<FileFilter>& filters) = 0;

    // The folder in which the next file dialog starts; empty: the dialog's own choice.
    void set_start_folder(const QString& folder) { _start_folder = folder; }
    const QString& start_folder() const { return _start_folder; }

    // The chosen path with `default_suffix` appended when its file name has no extension
    // (apply_default_suffix).
    virtual std::optional<QString> save_file(QWidget* parent, const QString& title,
                                             const QString& default_suffix,
                                             const std::vector<FileFilter>& filters) = 0;

  private:
    QString _start_folder;
};

// "hosts" + ".csv" gives "hosts.csv", "hosts" + "_clusters.csv" gives "hosts_clusters.csv"; a
// file name holding a '.' keeps its name, and so does an empty path.
QString apply_default_suffix(const QString& path, const QString& default_suffix);

// The filter text of the toolkit's file dialogs: "MaxMind DB (*.mmdb);;All Files (*)". The
// pattern "*.*" stands for every file, also those without a dot in their name.
QString filter_text(const std::vector<FileFilter>& filters);

// Modal boxes and the toolkit's file dialogs. Saving under a name to which the suffix was
// appended asks before it replaces an existing file, as the dialog does for the typed name.
class QtDialogs final : public Dialogs {
  public:
    void info(QWidget* parent, const QString& title, const QString& text) override;
    void error(QWidget* parent, const QString& title, const QString& text) override;
    bool ask(QWidget* parent, const QString& title, const QString& text) override;
    std::optional<QString> open_file(QWidget* parent, const QString& title,
                                     const std::vector<FileFilter>& filters) override;
    std::optional<QString> save_file(QWidget* parent, const QString& title,
                                     const QString& default_suffix,
                                     const std::vector<FileFilter>& filters) override;
};

}  // namespace tarvelin
