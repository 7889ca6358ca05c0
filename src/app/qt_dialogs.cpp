/*
 * Answers the program's questions with the toolkit's modal boxes and file dialogs. Both file
 * dialogs start in the shared start folder and turn an empty path, which means cancelled, into
 * nullopt. Saving has a further step: the typed name may gain a suffix, and the resulting name is
 * then checked for an existing file.
 */
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>

#include "app/dialogs.h"

namespace tarvelin {

QString apply_default_suffix(const QString& path, const QString& default_suffix) {
    if (path.isEmpty()) return path;
    const QString name = QFileInfo(path).fileName();
    // Only the file name counts: "/tmp/run.1/hosts" gains the suffix despite the dot in its
    // folder, while ".hosts" and "/tmp/" stay as they are.
    if (name.isEmpty() || name.contains(QLatin1Char('.'))) return path;
    return path + default_suffix;
}

QString filter_text(const std::vector<FileFilter>& filters) {
    QStringList parts;
    for (const FileFilter& f : filters) {
        // The toolkit's "*.*" would hide files whose names hold no dot.
        const QString pattern = f.pattern == QLatin1String("*.*") ? QStringLiteral("*") : f.pattern;
        // Both values go in with one arg() call, so a filter name that itself holds "%2" is not
        // filled in again.
        parts << QStringLiteral("%1 (%2)").arg(f.name, pattern);
    }
    return parts.join(QStringLiteral(";;"));
}

bool QtDialogs::ask(QWidget* parent, const QString& title, const QString& text) {
    // No is the default button, so pressing Enter at once does not confirm.
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

void QtDialogs::info(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text);
}

void QtDialogs::error(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::critical(parent, title, text);
}

std::optional<QString> QtDialogs::open_file(QWidget* parent, const QString& title,
                                            const std::vector<FileFilter>& filters) {
    const QString path =
        QFileDialog::getOpenFileName(parent, title, start_folder(), filter_text(filters));
    if (path.isEmpty()) return std::nullopt;
    return path;
}

std::optional<QString> QtDialogs::save_file(QWidget* parent, const QString& title,
                                            const QString& default_suffix,
                                            const std::vector<FileFilter>& filters) {
    const QString typed =
        QFileDialog::getSaveFileName(parent, title, start_folder(), filter_text(filters));
    if (typed.isEmpty()) return std::nullopt;
    const QString path = apply_default_suffix(typed, default_suffix);
    // The dialog asked about the typed name only; the name with the suffix is a different file.
    if (path != typed && QFileInfo::exists(path)) {
        const auto answer =
            QMessageBox::question(parent, title,
                                  QStringLiteral("%1 already exists.\nDo you want to replace it?")
                                      .arg(QFileInfo(path).fileName()));
        // A refusal looks like a cancelled dialog to the caller; the file dialog is not opened
        // again.
        if (answer != QMessageBox::Yes) return std::nullopt;
    }
    return path;
}

}  // namespace tarvelin
