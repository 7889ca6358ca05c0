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
    explicit TextVar(QString initial = {}) : _value(std::move(initial)) {}

    QString get() const { return _entry ? _entry->text() : _value; }

    void set(const QString& text) {
        _value = text;
        if (_entry) _entry->setText(text);
        if (_label) _label->setText(text);
    }

    // The entry shows the current text and edits it from now on.
    void bind(QLineEdit* entry) {
        entry->setText(get());
        _entry = entry;
    }

    void bind(QLabel* label) {
        label->setTextFormat(Qt::PlainText);  // a path or an error text is never markup
        label->setText(get());
        _label = label;
    }

  private:
    QString _value;
    QPointer<QLineEdit> _entry;
    QPointer<QLabel> _label;
};

}  // namespace tarvelin
