// TextVar: a text that a widget shows. Bound to an entry, the entry holds the text and typing
// changes it; bound to a label, the label shows every new value. UI thread only.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QString>

namespace tarvelin {

class TextVar {
  public:
    explicit TextVar(QString initial = {}) : value_(std::move(initial)) {}

    QString get() const { return entry_ ? entry_->text() : value_; }

    void set(const QString& text) {
        value_ = text;
        if (entry_) entry_->setText(text);
        if (label_) label_->setText(text);
    }

    // The entry shows the current text and edits it from now on.
    void bind(QLineEdit* entry) {
        entry->setText(get());
        entry_ = entry;
    }

    void bind(QLabel* label) {
        label->setTextFormat(Qt::PlainText);  // a path or an error text is never markup
        label->setText(get());
        label_ = label;
    }

  private:
    QString value_;
    QPointer<QLineEdit> entry_;
    QPointer<QLabel> label_;
};

}  // namespace tarvelin
