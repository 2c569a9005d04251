#include "core/helpers/ub_money_edit.h"

#include <QLineEdit>
#include <cmath>

#include "core/helpers/ub_formats.h"

void MakeMoneyEditor(QLineEdit* editor) {
  editor->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  QObject::connect(editor, &QLineEdit::editingFinished, editor, [editor] {
    // Only what the user typed: a text the program set is already in its form, and a window
    // that counts every change must not see one where the user made none.
    if (!editor->isModified()) return;
    const auto v = fmt::parseAmount(editor->text());
    if (!v) return;
    SetMoneyText(editor, *v);
  });
}

namespace {
const char* const kExact = "moneyValue";
}

void SetMoneyText(QLineEdit* editor, double value) {
  editor->setProperty(kExact, std::isfinite(value) ? QVariant(value) : QVariant());
  const QString text = fmt::money(value);
  if (text != editor->text()) editor->setText(text);
}

double MoneyEditorValue(const QLineEdit* editor) {
  const QVariant exact = editor->property(kExact);
  if (exact.isValid() && fmt::money(exact.toDouble()) == editor->text()) return exact.toDouble();
  return ReadAmount(editor->text());
}

double ReadAmount(const QString& text) {
  const auto v = fmt::parseAmount(text);
  return v && std::isfinite(*v) ? *v : 0;
}
